#include "core/room/reference_calibration_capture_evidence.hpp"

#include <cmath>

namespace quorvel {

bool ReferenceHandheldStabilityPolicy::accepts(const ReferenceHandheldMotionSample& sample) const {
    const double values[] = {maximumRollDeviationDegrees,         maximumPitchDeviationDegrees,
                             maximumRotationRateRadiansPerSecond, maximumUserAccelerationG,
                             sample.rollDeviationDegrees,         sample.pitchDeviationDegrees,
                             sample.rotationRateRadiansPerSecond, sample.userAccelerationG};
    for (double value : values) {
        if (!std::isfinite(value)) return false;
    }
    if (maximumRollDeviationDegrees < 0 || maximumPitchDeviationDegrees < 0 ||
        maximumRotationRateRadiansPerSecond < 0 || maximumUserAccelerationG < 0 ||
        minimumStableDurationMilliseconds < 0) {
        return false;
    }
    return std::fabs(sample.rollDeviationDegrees) <= maximumRollDeviationDegrees &&
           std::fabs(sample.pitchDeviationDegrees) <= maximumPitchDeviationDegrees &&
           std::fabs(sample.rotationRateRadiansPerSecond) <= maximumRotationRateRadiansPerSecond &&
           std::fabs(sample.userAccelerationG) <= maximumUserAccelerationG &&
           sample.stableDurationMilliseconds >= minimumStableDurationMilliseconds &&
           sample.cameraMarkerLockMaintained;
}

bool ReferenceCalibrationCaptureEvidence::satisfiesDefaultPolicy() const {
    if (cameraConfigurationRevision.isZero()) return false;
    return ReferenceHandheldStabilityPolicy::defaultPolicy().accepts(handheldMotionSample);
}

void to_json(Json& j, const ReferenceHandheldMotionSample& value) {
    json::put(j, "rollDeviationDegrees", value.rollDeviationDegrees);
    json::put(j, "pitchDeviationDegrees", value.pitchDeviationDegrees);
    json::put(j, "rotationRateRadiansPerSecond", value.rotationRateRadiansPerSecond);
    json::put(j, "userAccelerationG", value.userAccelerationG);
    json::put(j, "stableDurationMilliseconds", value.stableDurationMilliseconds);
    json::put(j, "cameraMarkerLockMaintained", value.cameraMarkerLockMaintained);
}

void from_json(const Json& j, ReferenceHandheldMotionSample& value) {
    json::get(j, "rollDeviationDegrees", value.rollDeviationDegrees);
    json::get(j, "pitchDeviationDegrees", value.pitchDeviationDegrees);
    json::get(j, "rotationRateRadiansPerSecond", value.rotationRateRadiansPerSecond);
    json::get(j, "userAccelerationG", value.userAccelerationG);
    json::get(j, "stableDurationMilliseconds", value.stableDurationMilliseconds);
    json::get(j, "cameraMarkerLockMaintained", value.cameraMarkerLockMaintained);
}

void to_json(Json& j, const ReferenceCalibrationCaptureEvidence& value) {
    json::put(j, "cameraConfigurationRevision", value.cameraConfigurationRevision);
    json::put(j, "handheldMotionSample", value.handheldMotionSample);
}

void from_json(const Json& j, ReferenceCalibrationCaptureEvidence& value) {
    json::get(j, "cameraConfigurationRevision", value.cameraConfigurationRevision);
    json::get(j, "handheldMotionSample", value.handheldMotionSample);
}

}  // namespace quorvel
