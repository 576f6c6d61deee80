#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// How a row of devices plays one stereo source: only its two ends as left and
// right, or every device panned evenly with power-normalized gains.
enum class DistributedSpeakerTopologyMode { highQualityStereo, experimentalDistributedStereo };

QUORVEL_ENUM_NAMES(DistributedSpeakerTopologyMode, "highQualityStereo",
                   "experimentalDistributedStereo");

}  // namespace quorvel
