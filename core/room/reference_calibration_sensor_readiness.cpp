#include "core/room/reference_calibration_sensor_readiness.hpp"

#include <cmath>

namespace quorvel {

bool ReferenceMicrophoneProfile::isValid() const {
    return routeKind == ReferenceMicrophoneRouteKind::builtIn && std::isfinite(sampleRate) &&
           sampleRate >= minimumSampleRate && sampleRate <= maximumSampleRate &&
           channelCount >= minimumChannelCount && channelCount <= maximumChannelCount &&
           (!dataSourceIdentifier || selectedDataSourceConfirmed) && !routeRevision.isZero();
}

bool ReferenceCalibrationSensorReadiness::isReady() const {
    return supportsRearCamera && cameraPermissionGranted && microphonePermissionGranted &&
           !cameraConfigurationRevision.isZero() && microphoneProfile.isValid();
}

void to_json(Json& j, const ReferenceMicrophoneProfile& value) {
    json::put(j, "routeKind", value.routeKind);
    json::put(j, "dataSourceIdentifier", value.dataSourceIdentifier);
    json::put(j, "orientation", value.orientation);
    json::put(j, "sampleRate", value.sampleRate);
    json::put(j, "channelCount", value.channelCount);
    json::put(j, "selectedDataSourceConfirmed", value.selectedDataSourceConfirmed);
    json::put(j, "routeRevision", value.routeRevision);
}

void from_json(const Json& j, ReferenceMicrophoneProfile& value) {
    json::get(j, "routeKind", value.routeKind);
    json::get(j, "dataSourceIdentifier", value.dataSourceIdentifier);
    json::get(j, "orientation", value.orientation);
    json::get(j, "sampleRate", value.sampleRate);
    json::get(j, "channelCount", value.channelCount);
    json::get(j, "selectedDataSourceConfirmed", value.selectedDataSourceConfirmed);
    json::get(j, "routeRevision", value.routeRevision);
}

void to_json(Json& j, const ReferenceCalibrationSensorReadiness& value) {
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "supportsRearCamera", value.supportsRearCamera);
    json::put(j, "cameraPermissionGranted", value.cameraPermissionGranted);
    json::put(j, "microphonePermissionGranted", value.microphonePermissionGranted);
    json::put(j, "cameraConfigurationRevision", value.cameraConfigurationRevision);
    json::put(j, "microphoneProfile", value.microphoneProfile);
}

void from_json(const Json& j, ReferenceCalibrationSensorReadiness& value) {
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "supportsRearCamera", value.supportsRearCamera);
    json::get(j, "cameraPermissionGranted", value.cameraPermissionGranted);
    json::get(j, "microphonePermissionGranted", value.microphonePermissionGranted);
    json::get(j, "cameraConfigurationRevision", value.cameraConfigurationRevision);
    json::get(j, "microphoneProfile", value.microphoneProfile);
}

}  // namespace quorvel
