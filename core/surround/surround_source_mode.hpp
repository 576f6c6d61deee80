#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// How a surround group's channels are derived from the captured source.
enum class SurroundSourceMode { nativeMultichannel, stereoUpmix, monoFallback };

QUORVEL_ENUM_NAMES(SurroundSourceMode, "nativeMultichannel", "stereoUpmix", "monoFallback");

}  // namespace quorvel
