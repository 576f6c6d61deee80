#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// A device's place in a distributed stereo row: the first and last playing
// devices, a playing device between them, or one that plays nothing.
enum class DistributedSpeakerRole { left, right, blended, displayOnly };

QUORVEL_ENUM_NAMES(DistributedSpeakerRole, "left", "right", "blended", "displayOnly");

}  // namespace quorvel
