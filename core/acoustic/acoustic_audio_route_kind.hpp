#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// The audio route an endpoint plays or records through. Every acoustic timing
// report names one, and only the built-in route has latencies we trust.
enum class AcousticAudioRouteKind {
    builtIn,
    wired,
    usb,
    bluetooth,
    airPlay,
    external,
};

QUORVEL_ENUM_NAMES(AcousticAudioRouteKind, "builtIn", "wired", "usb", "bluetooth", "airPlay",
                   "external");

}  // namespace quorvel
