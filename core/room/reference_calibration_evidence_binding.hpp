#pragma once

#include <optional>

#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The bounds on the displays of one reference calibration plan.
namespace ReferenceCalibrationLimits {
inline constexpr int minimumDisplayCount = 2;
inline constexpr int maximumDisplayCount = 4;
}  // namespace ReferenceCalibrationLimits

// Ties evidence to one calibration session, its reference iPhone, camera
// configuration and, when the session measures sound, microphone route.
// Plain value; any thread.
struct ReferenceCalibrationEvidenceBinding {
    Uuid sessionID;
    DeviceID referenceDeviceID;
    Uuid cameraConfigurationRevision;
    std::optional<Uuid> microphoneRouteRevision;

    // A route revision on one side only is a mismatch.
    bool matches(const Uuid& otherSessionID, const DeviceID& otherReferenceDeviceID,
                 const Uuid& otherCameraConfigurationRevision,
                 const std::optional<Uuid>& otherMicrophoneRouteRevision) const {
        return sessionID == otherSessionID && referenceDeviceID == otherReferenceDeviceID &&
               cameraConfigurationRevision == otherCameraConfigurationRevision &&
               microphoneRouteRevision == otherMicrophoneRouteRevision;
    }

    bool operator==(const ReferenceCalibrationEvidenceBinding&) const = default;
};

}  // namespace quorvel
