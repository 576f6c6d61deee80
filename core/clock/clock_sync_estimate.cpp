#include "core/clock/clock_sync_estimate.hpp"

#include <cmath>

#include "core/clock/clock_arithmetic.hpp"

namespace quorvel {

ClockSyncEstimate ClockSyncEstimate::decayed(std::uint64_t atHostTime,
                                             std::uint64_t confidenceHalfLifeNanoseconds) const {
    ClockSyncEstimate result = *this;
    if (atHostTime == measuredAtHostTime || confidenceHalfLifeNanoseconds == 0) return result;
    const double halfLives = signedDifference(atHostTime, measuredAtHostTime) /
                             static_cast<double>(confidenceHalfLifeNanoseconds);
    result.confidence = confidence * std::exp2(-halfLives);
    return result;
}

void to_json(Json& j, const ClockSyncEstimate& value) {
    j = Json::object();
    json::put(j, "offsetNanoseconds", value.offsetNanoseconds);
    json::put(j, "roundTripNanoseconds", value.roundTripNanoseconds);
    json::put(j, "driftPartsPerMillion", value.driftPartsPerMillion);
    json::put(j, "confidence", value.confidence);
    json::put(j, "measuredAtHostTime", value.measuredAtHostTime);
    json::put(j, "uncertaintyMilliseconds", value.uncertaintyMilliseconds);
    json::put(j, "acceptedSampleCount", value.acceptedSampleCount);
    json::put(j, "rejectedOutlierCount", value.rejectedOutlierCount);
}

void from_json(const Json& j, ClockSyncEstimate& value) {
    json::get(j, "offsetNanoseconds", value.offsetNanoseconds);
    json::get(j, "roundTripNanoseconds", value.roundTripNanoseconds);
    json::get(j, "driftPartsPerMillion", value.driftPartsPerMillion);
    json::get(j, "confidence", value.confidence);
    json::get(j, "measuredAtHostTime", value.measuredAtHostTime);
    json::get(j, "uncertaintyMilliseconds", value.uncertaintyMilliseconds);
    json::get(j, "acceptedSampleCount", value.acceptedSampleCount);
    json::get(j, "rejectedOutlierCount", value.rejectedOutlierCount);
}

}  // namespace quorvel
