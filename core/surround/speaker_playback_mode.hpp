#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// How a speaker setup plays the Mac's sound.
enum class SpeakerPlaybackMode { singleDeviceStereo, synchronizedSurround, mirroredAudio };

QUORVEL_ENUM_NAMES(SpeakerPlaybackMode, "singleDeviceStereo", "synchronizedSurround",
                   "mirroredAudio");

}  // namespace quorvel
