#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// The latency a group prefers. Stored with the group; nothing reads it yet.
enum class SurroundLatencyPreset { lowLatency, balanced, reliable };

QUORVEL_ENUM_NAMES(SurroundLatencyPreset, "lowLatency", "balanced", "reliable");

}  // namespace quorvel
