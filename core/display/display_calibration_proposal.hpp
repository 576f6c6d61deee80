#pragma once

#include <cstdint>
#include <vector>

#include "core/display/display_layout.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_coding.hpp"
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

void to_json(Json& j, const DisplayCalibrationPlacement& value);
void from_json(const Json& j, DisplayCalibrationPlacement& value);
void to_json(Json& j, const DisplayCalibrationProposal& value);
void from_json(const Json& j, DisplayCalibrationProposal& value);

}  // namespace quorvel
