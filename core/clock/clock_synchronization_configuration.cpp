#include "core/clock/clock_synchronization_configuration.hpp"

#include <cmath>

#include "core/clock/clock_synchronization_error.hpp"

namespace quorvel {

bool ClockSynchronizationConfiguration::isValid() const {
    return maximumObservationCount >= 4 && maximumObservationCount <= 64 &&
           maximumPendingProbeCount >= 1 && maximumPendingProbeCount <= 64 &&
           confidenceHalfLifeNanoseconds >= 1'000'000'000 &&
           estimateExpirationNanoseconds >= confidenceHalfLifeNanoseconds &&
           estimateExpirationNanoseconds <= 600'000'000'000 &&
           std::isfinite(minimumUsableConfidence) && minimumUsableConfidence >= 0.0 &&
           minimumUsableConfidence <= 1.0;
}

void ClockSynchronizationConfiguration::validate() const {
    if (!isValid()) {
        throw ClockSynchronizationError(ClockSynchronizationErrorCase::invalidConfiguration);
    }
}

void to_json(Json& j, const ClockSynchronizationConfiguration& value) {
    j = Json::object();
    json::put(j, "maximumObservationCount", value.maximumObservationCount);
    json::put(j, "maximumPendingProbeCount", value.maximumPendingProbeCount);
    json::put(j, "confidenceHalfLifeNanoseconds", value.confidenceHalfLifeNanoseconds);
    json::put(j, "estimateExpirationNanoseconds", value.estimateExpirationNanoseconds);
    json::put(j, "minimumUsableConfidence", value.minimumUsableConfidence);
}

void from_json(const Json& j, ClockSynchronizationConfiguration& value) {
    json::get(j, "maximumObservationCount", value.maximumObservationCount);
    json::get(j, "maximumPendingProbeCount", value.maximumPendingProbeCount);
    json::get(j, "confidenceHalfLifeNanoseconds", value.confidenceHalfLifeNanoseconds);
    json::get(j, "estimateExpirationNanoseconds", value.estimateExpirationNanoseconds);
    json::get(j, "minimumUsableConfidence", value.minimumUsableConfidence);
}

}  // namespace quorvel
