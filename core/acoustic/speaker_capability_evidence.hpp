#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// Where a speaker's capability figures come from. Only `conservativeFallback`
// is a guess; the other two are trusted as verified.
enum class SpeakerCapabilityEvidence { measured, verifiedProfile, conservativeFallback };

QUORVEL_ENUM_NAMES(SpeakerCapabilityEvidence, "measured", "verifiedProfile",
                   "conservativeFallback");

}  // namespace quorvel
