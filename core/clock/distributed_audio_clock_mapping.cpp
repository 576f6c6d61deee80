/*
 * Checks a linear host-to-receiver clock mapping and applies it in both directions. The validity
 * check bounds the offset, drift, uncertainty and confidence, and validate turns its answer into
 * an exception. The two conversions work from the reference instants, so the doubles carry
 * differences rather than whole 64-bit timestamps. Neither conversion runs the validity check, so
 * a caller that needs those bounds validates first.
 */
#include "core/clock/distributed_audio_clock_mapping.hpp"

#include <cmath>

#include "core/clock/clock_arithmetic.hpp"
#include "core/clock/distributed_audio_synchronization_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

namespace limits = DistributedAudioSynchronizationLimits;

bool DistributedAudioClockMapping::isValid() const {
    if (hostReferenceNanoseconds == 0 || receiverReferenceNanoseconds == 0) return false;
    if (!std::isfinite(offsetAtReferenceNanoseconds) ||
        !(std::fabs(offsetAtReferenceNanoseconds) <= limits::maximumOffsetNanoseconds)) {
        return false;
    }
    const double rate = receiverNanosecondsPerHostNanosecond;
    if (!std::isfinite(rate)) return false;
    // A rate of 1.0005 gives about 500 parts per million and passes; 1.002 gives about 2000 and is
    // refused. The bound also keeps every valid rate positive.
    const double drift = std::fabs(rate - 1.0) * 1'000'000.0;
    if (!std::isfinite(drift) || !(drift <= limits::maximumClockDriftPartsPerMillion)) return false;
    // `>= 0.0` lets a negative zero through, as it should.
    if (!std::isfinite(uncertaintyMilliseconds) || !(uncertaintyMilliseconds >= 0.0) ||
        !(uncertaintyMilliseconds <= limits::maximumClockUncertaintyMilliseconds)) {
        return false;
    }
    if (!std::isfinite(confidence) || !(confidence >= 0.0) || !(confidence <= 1.0)) return false;
    return true;
}

void DistributedAudioClockMapping::validate() const {
    if (!isValid()) {
        throw DistributedAudioSynchronizationError(
            DistributedAudioSynchronizationErrorCase::invalidClockMapping);
    }
}

std::optional<std::uint64_t> DistributedAudioClockMapping::receiverTime(
    std::uint64_t hostTime) const {
    // With references 1,000,000,000 and 5,000,000,000, offset 2,000 and rate 1.0001, host time
    // 2,000,000,000 gives a delta of about 1,000,102,000, hence receiver time of about
    // 6,000,102,000.
    const double scaled =
        signedDifference(hostTime, hostReferenceNanoseconds) * receiverNanosecondsPerHostNanosecond;
    const double delta = offsetAtReferenceNanoseconds + scaled;
    return offsetTime(receiverReferenceNanoseconds, delta);
}

std::optional<std::uint64_t> DistributedAudioClockMapping::hostTime(
    std::uint64_t receiverTime) const {
    const double rate = receiverNanosecondsPerHostNanosecond;
    if (!std::isfinite(rate) || !(rate > 0.0)) return std::nullopt;
    // The offset is in receiver nanoseconds, so it comes off before the division by the rate.
    const double receiverDelta =
        signedDifference(receiverTime, receiverReferenceNanoseconds) - offsetAtReferenceNanoseconds;
    return offsetTime(hostReferenceNanoseconds, receiverDelta / rate);
}

double DistributedAudioClockMapping::driftPartsPerMillion() const {
    return (receiverNanosecondsPerHostNanosecond - 1.0) * 1'000'000.0;
}

double DistributedAudioClockMapping::absoluteDriftPartsPerMillion() const {
    return std::fabs(receiverNanosecondsPerHostNanosecond - 1.0) * 1'000'000.0;
}

QUORVEL_JSON_FIELDS(DistributedAudioClockMapping, hostReferenceNanoseconds,
                    receiverReferenceNanoseconds, offsetAtReferenceNanoseconds,
                    receiverNanosecondsPerHostNanosecond, uncertaintyMilliseconds, confidence)

}  // namespace quorvel
