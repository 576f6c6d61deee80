/*
 * Accepts a calibration sensor only if every condition in one conjunction holds, and reports any
 * failure with the same error, so the caller cannot tell which condition failed.
 */
#include "core/protocol/sensor_readiness_validation.hpp"

#include "core/protocol/protocol_validation_error.hpp"

namespace quorvel {

void validate(const ReferenceCalibrationSensorReadiness& readiness, const DeviceID& receiver,
              DevicePlatform platform) {
    // Comparing the IDs keeps one device from declaring readiness on behalf of another.
    bool ready = readiness.receiverID == receiver && platform == DevicePlatform::iOS &&
                 readiness.supportsRearCamera && readiness.cameraPermissionGranted &&
                 readiness.microphonePermissionGranted &&
                 !readiness.cameraConfigurationRevision.isZero() &&
                 readiness.microphoneProfile.isValid() &&
                 readiness.microphoneProfile.routeKind == ReferenceMicrophoneRouteKind::builtIn;
    if (!ready)
        throw ProtocolValidationError(ProtocolValidationErrorCase::invalidCalibrationSensor);
}

}  // namespace quorvel
