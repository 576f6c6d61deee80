#pragma once

#include <vector>

#include "core/acoustic/listener_node.hpp"
#include "core/acoustic/listener_optimization_mode.hpp"
#include "core/acoustic/speaker_node.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// One whole listening space: its speakers and listeners, in the caller's
// order, and the mode it is tuned for. Plain value; any thread.
struct AdaptiveAcousticSpaceConfiguration {
    Uuid configurationID;
    Uuid layoutRevision;
    std::vector<SpeakerNode> speakerNodes;
    std::vector<ListenerNode> listenerNodes;
    ListenerOptimizationMode optimizationMode = ListenerOptimizationMode::personal;

    // Throws the AdaptiveAcousticSpaceValidationError of the first failing
    // rule: identifiers, 2...5 speakers each valid and named once (by node
    // and by device), then at most one Mac-local and four remote speakers,
    // then the mode's listener count and each listener valid and named
    // once. Drops, reorders and repairs nothing.
    void validate() const;

    bool operator==(const AdaptiveAcousticSpaceConfiguration&) const = default;
};

QUORVEL_JSON_DECLARE(AdaptiveAcousticSpaceConfiguration);

}  // namespace quorvel
