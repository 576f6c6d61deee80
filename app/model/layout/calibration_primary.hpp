#pragma once

#include <cstdint>
#include <string_view>

#include "hostkit/display/display_topology.hpp"

namespace quorvel {

// The computer's main display as a saved calibration names it. X renumbers
// its monitor atoms at every server run, so the identifier kept is a 32-bit
// FNV-1a hash of the monitor's name, which stays; 0 when the display system
// names no main monitor. Plain value; any thread.
struct CalibrationPrimary {
    std::int64_t displayID = 0;
    std::int64_t width = 0;  // points
    std::int64_t height = 0;

    static CalibrationPrimary of(const DisplayTopologyReading& reading);
    bool operator==(const CalibrationPrimary&) const = default;
};

std::uint32_t fnv1a32(std::string_view text);

}  // namespace quorvel
