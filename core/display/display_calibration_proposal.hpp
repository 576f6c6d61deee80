#pragma once

#include <cstdint>
#include <vector>

#include "core/display/display_layout.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// Where the solver put one display: beside which anchor, on which edge, at
// which origin in the reference display's frame (logical points). Plain
// value; any thread.
struct DisplayCalibrationPlacement {
    DeviceID displayID;
    DeviceID anchorID;
    DisplayEdge edge = DisplayEdge::left;
    std::int64_t order = 0;  // index in the proposal's orderedDisplayIDs
    DisplayPoint offset;
    double relativeScale = 0;
    double rotationDegrees = 0;  // (-180, 180]
    double confidence = 0;       // 0...1

    bool operator==(const DisplayCalibrationPlacement&) const = default;
};

// The solved arrangement of a calibration session, offered to the user.
struct DisplayCalibrationProposal {
    Uuid sessionID;
    DeviceID referenceDisplayID;  // has no placement of its own
    std::vector<DeviceID> orderedDisplayIDs;
    std::vector<DisplayCalibrationPlacement> placements;  // sorted by order
    std::int64_t contributingRoundCount = 0;
    double confidence = 0;

    bool operator==(const DisplayCalibrationProposal&) const = default;
};

QUORVEL_JSON_DECLARE(DisplayCalibrationPlacement);
QUORVEL_JSON_DECLARE(DisplayCalibrationProposal);

}  // namespace quorvel
