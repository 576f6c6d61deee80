#pragma once

#include <cstdint>

#include "core/support/enum_names.hpp"

namespace quorvel {

// An audio encoding an output can accept. Unlike the other surround
// enumerations it travels as its raw number (0 to 3), not as its name.
enum class AudioCodec : std::uint8_t { pcmInt16 = 0, pcmFloat32 = 1, aacLC = 2, opus = 3 };

QUORVEL_ENUM_RAW_VALUES(AudioCodec, AudioCodec::pcmInt16, AudioCodec::pcmFloat32, AudioCodec::aacLC,
                        AudioCodec::opus);

}  // namespace quorvel
