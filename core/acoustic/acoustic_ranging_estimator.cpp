/*
 * Turns one two-way exchange into a distance and a confidence. The exchange is validated, both
 * sample counts become seconds, and what remains after turnaround and latencies is the flight time
 * there and back. Signal quality, multipath quality and clock drift affect only the confidence,
 * never the distance.
 */
#include "core/acoustic/acoustic_ranging_estimator.hpp"

#include <algorithm>
#include <cmath>

#include "core/acoustic/acoustic_calibration_limits.hpp"
#include "core/acoustic/spatial_positioning_error.hpp"
#include "core/acoustic/spatial_positioning_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(AcousticRangeEstimate, sessionID, challengeID, initiatorID, responderID,
                    distanceMeters, confidence, maximumClockDriftPPM)

namespace AcousticRangingEstimator {

AcousticRangeEstimate estimate(const BidirectionalAcousticExchange& exchange) {
    using Error = SpatialPositioningError;
    using Case = SpatialPositioningErrorCase;
    using namespace SpatialPositioningLimits;
    exchange.validate();
    const double initiatorSeconds = static_cast<double>(exchange.initiatorRoundTripSamples) /
                                    exchange.initiatorClock.measuredSampleRateHz();
    const double responderSeconds = static_cast<double>(exchange.responderTurnaroundSamples) /
                                    exchange.responderClock.measuredSampleRateHz();
    const double latencies =
        exchange.initiatorLatency.inputSeconds + exchange.initiatorLatency.outputSeconds +
        exchange.responderLatency.inputSeconds + exchange.responderLatency.outputSeconds;
    // For example, a round trip of 0.5 s less a turnaround of 0.44 s and latencies of 0.04 s
    // leaves 0.02 s; at 343.2 m/s, halved for one way, that is 3.432 m.
    const double twoWay = initiatorSeconds - responderSeconds - latencies;
    if (!std::isfinite(twoWay) || !(twoWay > 0) || twoWay > maximumTwoWaySeconds) {
        throw Error(Case::invalidTiming);
    }
    const double distance = twoWay * speedOfSoundMetersPerSecond * 0.5;
    if (!std::isfinite(distance) || distance < minimumDistanceMeters ||
        distance > maximumDistanceMeters) {
        throw Error(Case::invalidDistance);
    }
    // Rises linearly from 0 at the minimum ratio to 1 at 22 dB above it; 11 dB above gives 0.5.
    const double quality = std::clamp(
        (exchange.signalToNoiseRatioDB - AcousticCalibrationLimits::minimumSignalToNoiseRatioDB) /
            22,
        0.0, 1.0);
    const double drift = std::max(exchange.initiatorClock.sampleRateDeviationPPM(),
                                  exchange.responderClock.sampleRateDeviationPPM());
    // A drift of 250 ppm halves the confidence. From 500 ppm on it is 0, yet the distance is still
    // returned.
    const double driftFactor = std::clamp(1 - drift / 500, 0.0, 1.0);
    // The geometric mean lets either quality pull the result to 0. Qualities of 0.5 and 0.5 with a
    // drift of 250 ppm give 0.5 × 0.5 = 0.25.
    const double confidence =
        std::clamp(std::sqrt(quality * exchange.multipathQuality) * driftFactor, 0.0, 1.0);
    return {exchange.sessionID,
            exchange.challengeID,
            exchange.initiatorID,
            exchange.responderID,
            distance,
            confidence,
            drift};
}

}  // namespace AcousticRangingEstimator

}  // namespace quorvel
