/*
 * Turns successive motion readings into a guidance state and the length of the current steady run.
 * update settles the time first, then tests the reading in a fixed order, and the first failed
 * test names the state and ends the run. A reading that passes them all starts or extends the run.
 * stableSince_ and lastTimestamp_ carry over between calls; reset clears both and keeps the
 * policy.
 */
#include "core/room/reference_handheld_stability_tracker.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel {

ReferenceHandheldStabilityAssessment ReferenceHandheldStabilityAssessment::make(
    ReferenceHandheldStabilityState state, ReferenceHandheldMotionSample sample, double progress) {
    // NaN lands on 0, like a progress at or below 0.
    const double clamped = progress > 1 ? 1 : (progress > 0 ? progress : 0);
    return {state, sample, clamped};
}

void ReferenceHandheldStabilityTracker::reset() {
    stableSince_.reset();
    lastTimestamp_.reset();
}

ReferenceHandheldStabilityAssessment ReferenceHandheldStabilityTracker::update(
    double rollDeviationDegrees, double pitchDeviationDegrees, double rotationRateRadiansPerSecond,
    double userAccelerationG, bool cameraMarkerLockMaintained, std::int64_t timestampMilliseconds) {
    using State = ReferenceHandheldStabilityState;
    // Going back in time ends the old run, but this same reading can start a new one: 5000
    // followed by 4000 restarts at 4000. Equal timestamps are in order.
    if (timestampMilliseconds < 0 || (lastTimestamp_ && timestampMilliseconds < *lastTimestamp_)) {
        stableSince_.reset();
    }
    const std::int64_t now = std::max<std::int64_t>(timestampMilliseconds, 0);
    lastTimestamp_ = now;

    ReferenceHandheldMotionSample sample{rollDeviationDegrees,
                                         pitchDeviationDegrees,
                                         rotationRateRadiansPerSecond,
                                         userAccelerationG,
                                         0,
                                         true};
    // Captures sample by reference, so a lock flag cleared just before the call reaches the
    // assessment.
    auto broken = [&](State state) {
        stableSince_.reset();
        return ReferenceHandheldStabilityAssessment::make(state, sample, 0);
    };
    // Must precede the limit tests: NaN > limit is false, so a NaN reading would pass as steady.
    if (!std::isfinite(rollDeviationDegrees) || !std::isfinite(pitchDeviationDegrees) ||
        !std::isfinite(rotationRateRadiansPerSecond) || !std::isfinite(userAccelerationG)) {
        sample.cameraMarkerLockMaintained = false;
        return broken(State::sensorUnavailable);
    }
    if (!cameraMarkerLockMaintained) {
        sample.cameraMarkerLockMaintained = false;
        return broken(State::markerLockRequired);
    }
    if (std::fabs(rollDeviationDegrees) > policy_.maximumRollDeviationDegrees ||
        std::fabs(pitchDeviationDegrees) > policy_.maximumPitchDeviationDegrees) {
        return broken(State::portraitAlignmentRequired);
    }
    if (std::fabs(rotationRateRadiansPerSecond) > policy_.maximumRotationRateRadiansPerSecond ||
        std::fabs(userAccelerationG) > policy_.maximumUserAccelerationG) {
        return broken(State::movementDetected);
    }

    // The first good reading has duration 0. With 2000 ms required, readings at 1000, 2000 and
    // 3000 give progress 0, 0.5 and then stable.
    if (!stableSince_) stableSince_ = now;
    const std::int64_t duration = std::max<std::int64_t>(now - *stableSince_, 0);
    sample.stableDurationMilliseconds = duration;
    const auto required = policy_.minimumStableDurationMilliseconds;
    // A required time of 0 or less returns here, so the division below has a positive divisor.
    if (duration >= required) {
        return ReferenceHandheldStabilityAssessment::make(State::stable, sample, 1);
    }
    return ReferenceHandheldStabilityAssessment::make(
        State::stabilizing, sample, static_cast<double>(duration) / static_cast<double>(required));
}

}  // namespace quorvel
