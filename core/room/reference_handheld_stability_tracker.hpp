#pragma once

#include <cstdint>
#include <optional>

#include "core/room/reference_calibration_capture_evidence.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

enum class ReferenceHandheldStabilityState {
    sensorUnavailable,
    markerLockRequired,
    portraitAlignmentRequired,
    movementDetected,
    stabilizing,
    stable,
};

QUORVEL_ENUM_NAMES(ReferenceHandheldStabilityState, "sensorUnavailable", "markerLockRequired",
                   "portraitAlignmentRequired", "movementDetected", "stabilizing", "stable");

struct ReferenceHandheldStabilityAssessment {
    ReferenceHandheldStabilityState state = ReferenceHandheldStabilityState::sensorUnavailable;
    // The reading with the stable duration the tracker measured: the form
    // capture evidence carries.
    ReferenceHandheldMotionSample sample;
    // 0...1 of the required stable time.
    double progress = 0;

    // Clamps the progress to 0...1.
    static ReferenceHandheldStabilityAssessment make(ReferenceHandheldStabilityState state,
                                                     ReferenceHandheldMotionSample sample,
                                                     double progress);
    bool isStable() const { return state == ReferenceHandheldStabilityState::stable; }

    bool operator==(const ReferenceHandheldStabilityAssessment&) const = default;
};

// Follows the reference iPhone's motion readings while the user holds it
// and says what the guidance shows next and how long the hold has been
// steady. The run of in-limit readings ends at any unusable or out-of-limit
// reading and when time goes backwards. Plain value held by its one user.
class ReferenceHandheldStabilityTracker {
public:
    explicit ReferenceHandheldStabilityTracker(ReferenceHandheldStabilityPolicy policy)
        : policy_(policy) {}

    const ReferenceHandheldStabilityPolicy& policy() const { return policy_; }
    std::optional<std::int64_t> stableSinceMilliseconds() const { return stableSince_; }
    std::optional<std::int64_t> lastTimestampMilliseconds() const { return lastTimestamp_; }

    void reset();
    ReferenceHandheldStabilityAssessment update(double rollDeviationDegrees,
                                                double pitchDeviationDegrees,
                                                double rotationRateRadiansPerSecond,
                                                double userAccelerationG,
                                                bool cameraMarkerLockMaintained,
                                                std::int64_t timestampMilliseconds);

    bool operator==(const ReferenceHandheldStabilityTracker&) const = default;

private:
    ReferenceHandheldStabilityPolicy policy_;
    std::optional<std::int64_t> stableSince_;
    std::optional<std::int64_t> lastTimestamp_;
};

}  // namespace quorvel
