/*
 * Derives a device's real sample rate from two pairs of sample and host times, and its deviation
 * from the nominal rate. The two calculations signal unusable input with NaN instead of throwing,
 * while validate() turns the same conditions into errors and adds the limits on rate and drift.
 */
#include "core/acoustic/acoustic_sample_clock.hpp"

#include <cmath>
#include <limits>

#include "core/acoustic/spatial_positioning_error.hpp"
#include "core/acoustic/spatial_positioning_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

double AcousticSampleClock::measuredSampleRateHz() const {
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
    if (startSampleTime >= endSampleTime) return notANumber;
    if (endHostTimeNanoseconds <= startHostTimeNanoseconds) return notANumber;
    // Signed sample times far apart, such as a very negative start and a large positive end, can
    // differ by more than 64 bits hold.
    std::int64_t sampleDifference = 0;
    if (__builtin_sub_overflow(endSampleTime, startSampleTime, &sampleDifference)) {
        return notANumber;
    }
    // Cannot wrap, because the end was found to be later than the start.
    const std::uint64_t hostDifference = endHostTimeNanoseconds - startHostTimeNanoseconds;
    // For example, 480024 samples over 10 s of host time give 48002.4 Hz.
    return static_cast<double>(sampleDifference) /
           (static_cast<double>(hostDifference) / 1'000'000'000.0);
}

double AcousticSampleClock::sampleRateDeviationPPM() const {
    const double measured = measuredSampleRateHz();
    // The sign is dropped, so fast and slow clocks count alike: 48002.4 Hz against a nominal 48000
    // Hz is 50 ppm. A nominal rate of zero gives no finite result.
    return std::fabs(measured - nominalSampleRateHz) / nominalSampleRateHz * 1'000'000.0;
}

namespace {

bool isPlausibleRate(double rate) {
    return std::isfinite(rate) && rate >= SpatialPositioningLimits::minimumSampleRateHz &&
           rate <= SpatialPositioningLimits::maximumSampleRateHz;
}

}  // namespace

void AcousticSampleClock::validate() const {
    using Error = SpatialPositioningError;
    using Case = SpatialPositioningErrorCase;
    // Comes first because the deviation below divides by the nominal rate.
    if (!isPlausibleRate(nominalSampleRateHz)) throw Error(Case::invalidSampleClock);
    if (startSampleTime >= endSampleTime) throw Error(Case::invalidSampleClock);
    if (endHostTimeNanoseconds <= startHostTimeNanoseconds) throw Error(Case::invalidSampleClock);
    std::int64_t sampleDifference = 0;
    if (__builtin_sub_overflow(endSampleTime, startSampleTime, &sampleDifference)) {
        throw Error(Case::invalidSampleClock);
    }
    // Tested before the deviation, so an absurd measured rate is reported as an invalid clock and
    // not as drift.
    if (!isPlausibleRate(measuredSampleRateHz())) throw Error(Case::invalidSampleClock);
    const double deviation = sampleRateDeviationPPM();
    if (!std::isfinite(deviation)) throw Error(Case::invalidSampleClock);
    if (deviation > SpatialPositioningLimits::maximumSampleRateDeviationPPM) {
        throw Error(Case::excessiveClockDrift);
    }
}

QUORVEL_JSON_FIELDS(AcousticSampleClock, nominalSampleRateHz, startSampleTime, endSampleTime,
                    startHostTimeNanoseconds, endHostTimeNanoseconds)

}  // namespace quorvel
