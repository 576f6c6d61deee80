#pragma once

#include <utility>
#include <vector>

#include "core/display/display_calibration_error.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// Whether the cameras are among the displays or one camera stands apart.
enum class DisplayCalibrationCameraPolicy { participatingDisplays, dedicatedExternalReference };
QUORVEL_ENUM_NAMES(DisplayCalibrationCameraPolicy, "participatingDisplays",
                   "dedicatedExternalReference");

// One camera calibration: the displays to place and the cameras allowed to
// report rounds. The first display is the reference of the result. Plain
// value; any thread.
struct DisplayCalibrationSession {
    Uuid id;
    std::vector<DeviceID> cameraIDs;
    std::vector<DeviceID> displayIDs;
    DisplayCalibrationCameraPolicy cameraPolicy =
        DisplayCalibrationCameraPolicy::participatingDisplays;

    // The host's own sessions: one camera.
    static DisplayCalibrationSession withCamera(Uuid id, DeviceID cameraID,
                                                std::vector<DeviceID> displayIDs,
                                                DisplayCalibrationCameraPolicy cameraPolicy) {
        return {id, {cameraID}, std::move(displayIDs), cameraPolicy};
    }

    // Throws DisplayCalibrationError. The camera-policy set rules are the
    // control protocol's, not this check's.
    void validate() const;

    // The displays in order, then each camera that is not also a display.
    std::vector<DeviceID> participantIDs() const;

    bool operator==(const DisplayCalibrationSession&) const = default;
};

QUORVEL_JSON_DECLARE(DisplayCalibrationSession);

}  // namespace quorvel
