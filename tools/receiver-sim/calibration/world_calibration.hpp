#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/receiver-sim/calibration/simulated_calibration_fault.hpp"

namespace quorvel {

// A world receiver's part in a camera calibration: where its display really
// stands among the world's displays, in points (absent: no camera sees it),
// and how it misbehaves.
struct WorldCalibration {
    struct DisplayOrigin {
        std::int64_t x = 0;
        std::int64_t y = 0;
        bool operator==(const DisplayOrigin&) const = default;
    };
    std::optional<DisplayOrigin> displayOrigin;
    std::vector<SimulatedCalibrationFault> faults;
};

}  // namespace quorvel
