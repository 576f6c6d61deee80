#pragma once

#include <map>
#include <set>

#include "core/display/display_layout.hpp"
#include "core/display/display_mode.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The surface a receiver's stream shows: its display mode and the native
// panel size in pixels. A calibration holds only for the surfaces measured.
struct StreamSurfaceFingerprint {
    DisplayMode displayMode;
    DisplaySize nativeSurface;
    bool operator==(const StreamSurfaceFingerprint&) const = default;
};

// What a receiver's stream-settings change must put back or give up: the
// surface it had, the two calibration markers at the time, the displays then
// present and their calibrated origins.
struct CalibrationLayoutTransaction {
    StreamSurfaceFingerprint baseline;
    Uuid layoutGeneration;
    Uuid calibrationGeneration;
    std::set<DeviceID> displayIDs;
    std::map<DeviceID, DisplayPoint> calibratedOrigins;
};

}  // namespace quorvel
