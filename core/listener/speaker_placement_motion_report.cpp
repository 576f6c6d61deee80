#include "core/listener/speaker_placement_motion_report.hpp"

namespace quorvel {

void to_json(Json& j, const SpeakerPlacementMotionEvidence& value) {
    json::put(j, "deviceID", value.deviceID);
    json::put(j, "placementRevision", value.placementRevision);
    json::put(j, "attitudeDeltaDegrees", value.attitudeDeltaDegrees);
    json::put(j, "peakUserAccelerationG", value.peakUserAccelerationG);
    json::put(j, "peakRotationRateRadiansPerSecond", value.peakRotationRateRadiansPerSecond);
    json::put(j, "stableDurationMilliseconds", value.stableDurationMilliseconds);
    json::put(j, "sensorAvailable", value.sensorAvailable);
}

void from_json(const Json& j, SpeakerPlacementMotionEvidence& value) {
    json::get(j, "deviceID", value.deviceID);
    json::get(j, "placementRevision", value.placementRevision);
    json::get(j, "attitudeDeltaDegrees", value.attitudeDeltaDegrees);
    json::get(j, "peakUserAccelerationG", value.peakUserAccelerationG);
    json::get(j, "peakRotationRateRadiansPerSecond", value.peakRotationRateRadiansPerSecond);
    json::get(j, "stableDurationMilliseconds", value.stableDurationMilliseconds);
    json::get(j, "sensorAvailable", value.sensorAvailable);
}

void to_json(Json& j, const SpeakerPlacementMotionReport& value) {
    json::put(j, "deviceSessionID", value.deviceSessionID);
    json::put(j, "evidence", value.evidence);
}

void from_json(const Json& j, SpeakerPlacementMotionReport& value) {
    json::get(j, "deviceSessionID", value.deviceSessionID);
    json::get(j, "evidence", value.evidence);
}

}  // namespace quorvel
