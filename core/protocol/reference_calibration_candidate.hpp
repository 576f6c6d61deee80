#pragma once

#include "core/protocol/receiver_capabilities.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// A device that might serve as the dedicated reference iPhone of a
// calibration plan, as the host knows it. Plain value; any thread.
struct ReferenceCalibrationCandidate {
    DeviceID deviceID;
    DevicePlatform platform = DevicePlatform::iOS;
    bool isAuthenticated = false;
    bool isDisplayParticipant = false;
    bool supportsRearCamera = false;
    bool supportsMicrophone = false;
    bool cameraPermissionGranted = false;
    bool microphonePermissionGranted = false;

    // An authenticated iPhone with a rear camera and a microphone. Display
    // participation and permissions are the plan's to check.
    bool isEligibleReferenceIPhone() const {
        return platform == DevicePlatform::iOS && isAuthenticated && supportsRearCamera &&
               supportsMicrophone;
    }

    bool operator==(const ReferenceCalibrationCandidate&) const = default;
};

}  // namespace quorvel
