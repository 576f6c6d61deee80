/*
 * Checks that the settings of a clock synchronization service lie in their allowed ranges and
 * lists them for JSON.
 */
#include "core/clock/clock_synchronization_configuration.hpp"

#include <cmath>

#include "core/clock/clock_synchronization_error.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

bool ClockSynchronizationConfiguration::isValid() const {
    // The bounds are inclusive. Expiration must be at least the half-life and at most 600 s, which
    // caps the half-life at 600 s too. A half-life of 30 s with an expiration of 20 s is refused.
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

QUORVEL_JSON_FIELDS(ClockSynchronizationConfiguration, maximumObservationCount,
                    maximumPendingProbeCount, confidenceHalfLifeNanoseconds,
                    estimateExpirationNanoseconds, minimumUsableConfidence)

}  // namespace quorvel
