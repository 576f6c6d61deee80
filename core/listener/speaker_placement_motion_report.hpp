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

    // Throws ListenerAcousticLocalizationError(invalidObservation) for every
    // fault: a missing device, revision 0, an attitude change outside
    // 0...180°, an acceleration outside 0...20 g, a rotation rate outside
    // 0...100 rad/s, or a negative stable duration.
    void validate() const;

    bool operator==(const SpeakerPlacementMotionEvidence&) const = default;
};

struct SpeakerPlacementMotionReport {
    Uuid deviceSessionID;
    SpeakerPlacementMotionEvidence evidence;

    // Throws invalidSessionBinding for a missing device session, then the
    // evidence's own error.
    void validate() const;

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

// Whether a speaker's move matters: a significant move (7° of attitude,
// 0.12 g or 0.8 rad/s, each inclusive, with the sensor available) has to be
// waited out until the device has been still for 1.5 s, and then calls for a
// new measurement; anything else leaves the placement as it was. Stateless;
// any thread.
namespace SpeakerPlacementChangeDetector {
// Throws what the evidence's check throws, and decides nothing then.
SpeakerPlacementChangeDecision decide(const SpeakerPlacementMotionEvidence& evidence);
}  // namespace SpeakerPlacementChangeDetector

QUORVEL_JSON_DECLARE(SpeakerPlacementMotionEvidence);
QUORVEL_JSON_DECLARE(SpeakerPlacementMotionReport);

}  // namespace quorvel
