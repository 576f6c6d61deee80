/*
 * Checks one band's room measurement against fixed bounds, either as a yes-or-no answer or as an
 * exception, so that later planning can compute with its numbers.
 */
#include "core/room/acoustic_band_response_measurement.hpp"

#include <cmath>

#include "core/room/adaptive_acoustic_correction_error.hpp"
#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

bool AcousticBandResponseMeasurement::valuesAreWithinBounds() const {
    // The absolute value lets one range cover both signs: -40 and 40 pass, 40.5 does not.
    return within(std::fabs(measuredDeviationDB), 0, 40) && within(bandwidthOctaves, 0.05, 8) &&
           within(confidence, 0, 1) && within(earlyReflectionRatio, 0, 1);
}

void AcousticBandResponseMeasurement::validate() const {
    if (!valuesAreWithinBounds()) {
        throw AdaptiveAcousticCorrectionError(
            AdaptiveAcousticCorrectionErrorCase::invalidMeasurement);
    }
}

QUORVEL_JSON_FIELDS(AcousticBandResponseMeasurement, band, measuredDeviationDB, bandwidthOctaves,
                    confidence, earlyReflectionRatio, directPathResolved)

}  // namespace quorvel
