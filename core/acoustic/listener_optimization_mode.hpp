#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// What an acoustic space and its room corrections are tuned for: one seat, a
// sofa, or the whole room.
enum class ListenerOptimizationMode {
    personal,
    sofa,
    room,
};

QUORVEL_ENUM_NAMES(ListenerOptimizationMode, "personal", "sofa", "room");

}  // namespace quorvel
