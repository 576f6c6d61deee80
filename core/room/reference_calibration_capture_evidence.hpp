#pragma once

#include <cstdint>

#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

// How steadily a reference iPhone was held while it captured a display
// calibration round, and the limits a steady hold must keep. Plain values;
// any thread.

namespace quorvel {

struct ReferenceHandheldMotionSample {
    double rollDeviationDegrees = 0;
    double pitchDeviationDegrees = 0;
    double rotationRateRadiansPerSecond = 0;
    double userAccelerationG = 0;
    std::int64_t stableDurationMilliseconds = 0;
    bool cameraMarkerLockMaintained = false;

    bool operator==(const ReferenceHandheldMotionSample&) const = default;
};

struct ReferenceHandheldStabilityPolicy {
    double maximumRollDeviationDegrees = 7.0;
    double maximumPitchDeviationDegrees = 10.0;
    double maximumRotationRateRadiansPerSecond = 0.8;
    double maximumUserAccelerationG = 0.12;
    std::int64_t minimumStableDurationMilliseconds = 2000;

    static constexpr ReferenceHandheldStabilityPolicy defaultPolicy() { return {}; }

    // Whether the sample shows a steady hold within these limits. Signs of the
    // sample are ignored, limits included; a non-finite value anywhere or a
    // negative limit accepts nothing.
    bool accepts(const ReferenceHandheldMotionSample& sample) const;

    bool operator==(const ReferenceHandheldStabilityPolicy&) const = default;
};

// What travels with every camera round of the reference phone.
struct ReferenceCalibrationCaptureEvidence {
    Uuid cameraConfigurationRevision;
    ReferenceHandheldMotionSample handheldMotionSample;

    // A locked camera configuration and a hold the default policy accepts.
    bool satisfiesDefaultPolicy() const;

    bool operator==(const ReferenceCalibrationCaptureEvidence&) const = default;
};

QUORVEL_JSON_DECLARE(ReferenceHandheldMotionSample);
QUORVEL_JSON_DECLARE(ReferenceCalibrationCaptureEvidence);

}  // namespace quorvel
