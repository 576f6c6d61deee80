/*
 * Checks a chirp and maps its fields to JSON. Band, duration and level are tested first; the tests
 * that need a sample rate run only when one is given, so a specification can be checked before the
 * rate is known. Every failure throws the same error.
 */
#include "core/acoustic/acoustic_chirp_specification.hpp"

#include <algorithm>
#include <cmath>

#include "core/acoustic/acoustic_calibration_error.hpp"
#include "core/acoustic/acoustic_calibration_limits.hpp"
#include "core/acoustic/spatial_positioning_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

void AcousticChirpSpecification::validate(std::optional<double> sampleRate) const {
    using namespace AcousticCalibrationLimits;
    const auto fail = [] {
        throw AcousticCalibrationError(AcousticCalibrationErrorCase::invalidSignal);
    };
    const auto inBand = [](double frequency) {
        return std::isfinite(frequency) && frequency >= minimumChirpFrequencyHz &&
               frequency <= maximumChirpFrequencyHz;
    };
    if (!inBand(startFrequencyHz) || !inBand(endFrequencyHz)) fail();
    if (startFrequencyHz == endFrequencyHz) fail();
    if (durationMilliseconds < minimumChirpDurationMilliseconds ||
        durationMilliseconds > maximumChirpDurationMilliseconds) {
        fail();
    }
    // The finite test is needed because a NaN would pass both range comparisons.
    if (!std::isfinite(targetPeakDBFS) || targetPeakDBFS < minimumTargetPeakDBFS ||
        targetPeakDBFS > maximumTargetPeakDBFS) {
        fail();
    }
    if (!sampleRate) return;
    const double rate = *sampleRate;
    if (!std::isfinite(rate) || rate < SpatialPositioningLimits::minimumSampleRateHz ||
        rate > SpatialPositioningLimits::maximumSampleRateHz) {
        fail();
    }
    // The larger of the two is the start in a falling chirp. It must stay strictly below half the
    // rate, so below 24000 Hz at 48000 Hz.
    if (!(std::max(startFrequencyHz, endFrequencyHz) < rate / 2)) fail();
}

QUORVEL_JSON_FIELDS(AcousticChirpSpecification, startFrequencyHz, endFrequencyHz,
                    durationMilliseconds, targetPeakDBFS)

}  // namespace quorvel
