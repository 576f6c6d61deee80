#pragma once

#include <vector>

#include "core/display/display_calibration_round.hpp"
#include "core/display/display_layout.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

// One camera round turned into geometry that depends neither on the image's
// aspect ratio nor on how the camera was held. Lengths are camera units (one
// unit is the image height in both directions); angles are degrees from +x
// toward +y. Plain values; any thread.

namespace quorvel {

// One display as seen in one round.
struct DisplayCalibrationMeasurement {
    DeviceID displayID;
    NormalizedCalibrationPoint center;
    double apparentWidth = 0;
    double apparentHeight = 0;
    double rotationDegrees = 0;
    double confidence = 0;

    bool operator==(const DisplayCalibrationMeasurement&) const = default;
};

// Where the to-display lies relative to the from-display in one round, in the
// round's de-rotated camera frame.
struct DisplayCalibrationRelationship {
    DeviceID fromDisplayID;
    DeviceID toDisplayID;
    DisplayEdge edge = DisplayEdge::right;
    CalibrationVector centerOffset;
    double relativeScale = 0;    // 0.02...50
    double rotationDegrees = 0;  // (-180, 180]
    double confidence = 0;

    bool operator==(const DisplayCalibrationRelationship&) const = default;
};

struct DisplayCalibrationRoundGeometry {
    Uuid sessionID;
    Uuid roundID;
    DeviceID cameraID;
    double globalRotationDegrees = 0;
    std::vector<DeviceID> orderedDisplayIDs;                    // spatial order
    std::vector<DisplayCalibrationMeasurement> measurements;    // by display identifier
    std::vector<DisplayCalibrationRelationship> relationships;  // one per pair

    bool operator==(const DisplayCalibrationRoundGeometry&) const = default;
};

QUORVEL_JSON_DECLARE(DisplayCalibrationMeasurement);
QUORVEL_JSON_DECLARE(DisplayCalibrationRelationship);
QUORVEL_JSON_DECLARE(DisplayCalibrationRoundGeometry);

}  // namespace quorvel
