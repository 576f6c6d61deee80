/*
 * Answers from reported values alone whether a phone can serve as reference camera and microphone.
 * isReady tests the camera side and both permissions, then leaves the microphone route to isValid,
 * so one failed condition in either refuses the phone.
 */
#include "core/room/reference_calibration_sensor_readiness.hpp"

#include <cmath>

#include "core/support/json_fields.hpp"

namespace quorvel {

bool ReferenceMicrophoneProfile::isValid() const {
    // A default profile fails, since its rate and channel count of 0 lie below the minimums.
    // Without a data source identifier the confirmed flag is not consulted.
    return routeKind == ReferenceMicrophoneRouteKind::builtIn && std::isfinite(sampleRate) &&
           sampleRate >= minimumSampleRate && sampleRate <= maximumSampleRate &&
           channelCount >= minimumChannelCount && channelCount <= maximumChannelCount &&
           (!dataSourceIdentifier || selectedDataSourceConfirmed) && !routeRevision.isZero();
}

bool ReferenceCalibrationSensorReadiness::isReady() const {
    return supportsRearCamera && cameraPermissionGranted && microphonePermissionGranted &&
           !cameraConfigurationRevision.isZero() && microphoneProfile.isValid();
}

QUORVEL_JSON_FIELDS(ReferenceMicrophoneProfile, routeKind, dataSourceIdentifier, orientation,
                    sampleRate, channelCount, selectedDataSourceConfirmed, routeRevision)

QUORVEL_JSON_FIELDS(ReferenceCalibrationSensorReadiness, receiverID, supportsRearCamera,
                    cameraPermissionGranted, microphonePermissionGranted,
                    cameraConfigurationRevision, microphoneProfile)

}  // namespace quorvel
