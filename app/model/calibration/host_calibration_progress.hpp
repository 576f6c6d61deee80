#pragma once

#include <cstdint>
#include <string>

#include "core/support/uuid.hpp"

namespace quorvel {

// What the calibration panel shows while a camera calibration runs.
struct HostCalibrationProgress {
    Uuid sessionID;
    std::int64_t completedRounds = 0;  // cameras already done
    std::int64_t totalRounds = 0;      // cameras of the session
    std::string cameraName;            // empty before the first round
    std::string detail;                // the guidance under the progress

    bool operator==(const HostCalibrationProgress&) const = default;
};

}  // namespace quorvel
