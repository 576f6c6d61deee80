#pragma once

#include <cstdint>

#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

// What a speaker's motion sensor saw when the device was picked up, turned or
// knocked, as the speaker reports it to the host. Plain values; any thread.

namespace quorvel {

struct SpeakerPlacementMotionEvidence {
    DeviceID deviceID;
    std::uint64_t placementRevision = 0;
    double attitudeDeltaDegrees = 0;
    double peakUserAccelerationG = 0;
    double peakRotationRateRadiansPerSecond = 0;
    std::int64_t stableDurationMilliseconds = 0;
    // When false the motion values carry no information, yet they still have
    // to lie within their ranges.
    bool sensorAvailable = false;

    bool operator==(const SpeakerPlacementMotionEvidence&) const = default;
};

struct SpeakerPlacementMotionReport {
    Uuid deviceSessionID;
    SpeakerPlacementMotionEvidence evidence;

    bool operator==(const SpeakerPlacementMotionReport&) const = default;
};

// Whether a reported move invalidates what was measured with the old
// placement.
enum class SpeakerPlacementChangeDecision {
    unchanged,
    waitUntilStable,
    recalibrationRequired,
};

QUORVEL_ENUM_NAMES(SpeakerPlacementChangeDecision, "unchanged", "waitUntilStable",
                   "recalibrationRequired");

QUORVEL_JSON_DECLARE(SpeakerPlacementMotionEvidence);
QUORVEL_JSON_DECLARE(SpeakerPlacementMotionReport);

}  // namespace quorvel
