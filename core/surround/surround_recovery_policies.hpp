#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// What a playing group does when a speaker goes missing: pause it, or go on
// degraded (remixing is not done yet, so it continues like the first case).
enum class MissingSurroundChannelPolicy {
    continueWithoutChannel,
    remixToRemainingSpeakers,
    pauseEntireGroup,
};

QUORVEL_ENUM_NAMES(MissingSurroundChannelPolicy, "continueWithoutChannel",
                   "remixToRemainingSpeakers", "pauseEntireGroup");

// Choices for a changed topology and for a slow speaker; stored, not acted on.
enum class SurroundTopologyChangePolicy {
    preserveAssignments,
    automaticallyReconfigure,
    pauseAndAsk
};

QUORVEL_ENUM_NAMES(SurroundTopologyChangePolicy, "preserveAssignments", "automaticallyReconfigure",
                   "pauseAndAsk");

enum class SlowSpeakerPolicy { adaptEntireGroup, excludeSlowNode, warnAndContinue };

QUORVEL_ENUM_NAMES(SlowSpeakerPolicy, "adaptEntireGroup", "excludeSlowNode", "warnAndContinue");

}  // namespace quorvel
