/*
 * Ages a clock estimate's confidence by exponential decay and lists the estimate's fields for
 * JSON.
 */
#include "core/clock/clock_sync_estimate.hpp"

#include <cmath>

#include "core/clock/clock_arithmetic.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

ClockSyncEstimate ClockSyncEstimate::decayed(std::uint64_t atHostTime,
                                             std::uint64_t confidenceHalfLifeNanoseconds) const {
    ClockSyncEstimate result = *this;
    if (atHostTime == measuredAtHostTime || confidenceHalfLifeNanoseconds == 0) return result;
    const double halfLives = signedDifference(atHostTime, measuredAtHostTime) /
                             static_cast<double>(confidenceHalfLifeNanoseconds);
    // At a half-life of 30 s, confidence 0.8 measured 60 s ago gives halfLives = 2 and 0.2. An
    // earlier atHostTime would raise the confidence, so the clock service tests the window before
    // it calls this.
    result.confidence = confidence * std::exp2(-halfLives);
    return result;
}

QUORVEL_JSON_FIELDS(ClockSyncEstimate, offsetNanoseconds, roundTripNanoseconds,
                    driftPartsPerMillion, confidence, measuredAtHostTime, uncertaintyMilliseconds,
                    acceptedSampleCount, rejectedOutlierCount)

}  // namespace quorvel
