#pragma once

#include "core/display/display_mode.hpp"
#include "core/protocol/receiver_capabilities.hpp"

namespace quorvel {

// What a receiver's display surface is at one moment: the mode it shows and
// the capabilities it declared. A calibration is only as good as the surface
// it measured. Plain value; any thread.
struct CalibrationSurfaceState {
    DisplayMode displayMode;
    ReceiverCapabilities capabilities;

    bool operator==(const CalibrationSurfaceState&) const = default;
};

}  // namespace quorvel
