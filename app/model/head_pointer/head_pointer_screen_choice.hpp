#pragma once

#include <string>

#include "core/support/device_id.hpp"

namespace quorvel {

// One row of the screen registration list.
struct HeadPointerScreenChoice {
    DeviceID id;
    std::string name;
    bool isDefaultPhysicalDisplay = false;
    bool isCalibrated = false;
    bool isCurrentCandidate = false;
    bool operator==(const HeadPointerScreenChoice&) const = default;
};

}  // namespace quorvel
