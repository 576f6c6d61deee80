/*
 * Decides whether a handheld capture was steady enough to count as evidence.
 * satisfiesDefaultPolicy turns away a zero camera configuration revision first, then passes the
 * stored motion sample to accepts on the default limits. accepts checks that the numbers are
 * usable before it compares the sample with the limits, and neither method changes any state.
 */
#include "core/room/reference_calibration_capture_evidence.hpp"

#include <cmath>

#include "core/support/json_fields.hpp"

namespace quorvel {

bool ReferenceHandheldStabilityPolicy::accepts(const ReferenceHandheldMotionSample& sample) const {
    // Limits are tested along with readings: a NaN limit would slip through the sign test below,
    // since NaN < 0 is false.
    const double values[] = {maximumRollDeviationDegrees,         maximumPitchDeviationDegrees,
                             maximumRotationRateRadiansPerSecond, maximumUserAccelerationG,
                             sample.rollDeviationDegrees,         sample.pitchDeviationDegrees,
                             sample.rotationRateRadiansPerSecond, sample.userAccelerationG};
    for (double value : values) {
        if (!std::isfinite(value)) return false;
    }
    // A limit of exactly 0 is allowed and then demands a reading of exactly 0.
    if (maximumRollDeviationDegrees < 0 || maximumPitchDeviationDegrees < 0 ||
        maximumRotationRateRadiansPerSecond < 0 || maximumUserAccelerationG < 0 ||
        minimumStableDurationMilliseconds < 0) {
        return false;
    }
    // With the default limits a roll of -7.0 passes and 7.1 fails; 2000 ms passes and 1999 fails.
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

QUORVEL_JSON_FIELDS(ReferenceHandheldMotionSample, rollDeviationDegrees, pitchDeviationDegrees,
                    rotationRateRadiansPerSecond, userAccelerationG, stableDurationMilliseconds,
                    cameraMarkerLockMaintained)

QUORVEL_JSON_FIELDS(ReferenceCalibrationCaptureEvidence, cameraConfigurationRevision,
                    handheldMotionSample)

}  // namespace quorvel
