#include "core/acoustic/acoustic_sample_clock.hpp"

#include <cmath>
#include <limits>

namespace quorvel {

double AcousticSampleClock::measuredSampleRateHz() const {
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
    if (startSampleTime >= endSampleTime) return notANumber;
    if (endHostTimeNanoseconds <= startHostTimeNanoseconds) return notANumber;
    std::int64_t sampleDifference = 0;
    if (__builtin_sub_overflow(endSampleTime, startSampleTime, &sampleDifference)) {
        return notANumber;
    }
    const std::uint64_t hostDifference = endHostTimeNanoseconds - startHostTimeNanoseconds;
    return static_cast<double>(sampleDifference) /
           (static_cast<double>(hostDifference) / 1'000'000'000.0);
}

double AcousticSampleClock::sampleRateDeviationPPM() const {
    const double measured = measuredSampleRateHz();
    return std::fabs(measured - nominalSampleRateHz) / nominalSampleRateHz * 1'000'000.0;
}

void to_json(Json& j, const AcousticSampleClock& value) {
    json::put(j, "nominalSampleRateHz", value.nominalSampleRateHz);
    json::put(j, "startSampleTime", value.startSampleTime);
    json::put(j, "endSampleTime", value.endSampleTime);
    json::put(j, "startHostTimeNanoseconds", value.startHostTimeNanoseconds);
    json::put(j, "endHostTimeNanoseconds", value.endHostTimeNanoseconds);
}

void from_json(const Json& j, AcousticSampleClock& value) {
    json::get(j, "nominalSampleRateHz", value.nominalSampleRateHz);
    json::get(j, "startSampleTime", value.startSampleTime);
    json::get(j, "endSampleTime", value.endSampleTime);
    json::get(j, "startHostTimeNanoseconds", value.startHostTimeNanoseconds);
    json::get(j, "endHostTimeNanoseconds", value.endHostTimeNanoseconds);
}

}  // namespace quorvel
