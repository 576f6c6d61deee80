#pragma once

#include "core/acoustic/bidirectional_acoustic_exchange.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The distance one exchange gives, how far to trust it, and the worse of
// the two clocks' rate deviations. Plain value; any thread.
struct AcousticRangeEstimate {
    Uuid sessionID;
    Uuid challengeID;
    DeviceID initiatorID;
    DeviceID responderID;
    double distanceMeters = 0;
    double confidence = 0;
    double maximumClockDriftPPM = 0;

    bool operator==(const AcousticRangeEstimate&) const = default;
};

QUORVEL_JSON_DECLARE(AcousticRangeEstimate);

// Two-way ranging: the sound's flight both ways is the initiator's round
// trip less the responder's turnaround (each read at its own measured rate)
// less all four latencies, which cancels both clocks' offsets. Stateless;
// any thread.
namespace AcousticRangingEstimator {
// The sound's round trip at the largest distance, 2 × 20 ÷ 343.2 s.
inline constexpr double maximumTwoWaySeconds = 2 * 20.0 / 343.2;

// Validates the exchange first; throws SpatialPositioningError.
AcousticRangeEstimate estimate(const BidirectionalAcousticExchange& exchange);
}  // namespace AcousticRangingEstimator

}  // namespace quorvel
