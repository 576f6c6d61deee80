#include "core/acoustic/acoustic_detection_window_policy.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/acoustic/acoustic_calibration_error.hpp"

namespace quorvel::AcousticDetectionWindowPolicy {

namespace {

using Case = AcousticCalibrationErrorCase;

[[noreturn]] void fail(Case c) {
    throw AcousticCalibrationError(c);
}

// round(rate × milliseconds ÷ 1000), halves away from zero, as a count
// that must fit 64 bits.
std::int64_t samplesFor(double rate, double milliseconds) {
    const double samples = std::round(rate * milliseconds / 1000);
    if (!std::isfinite(samples) || samples >= 9223372036854775808.0 ||
        samples < -9223372036854775808.0) {
        fail(Case::invalidTiming);
    }
    return static_cast<std::int64_t>(samples);
}

std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) fail(Case::invalidTiming);
    return sum;
}

std::int64_t subtract(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) fail(Case::invalidTiming);
    return difference;
}

}  // namespace

AcousticSearchWindow searchWindow(AcousticCalibrationRole role, std::int64_t captureSampleCount,
                                  std::int64_t ownChirpIndex,
                                  std::uint64_t emissionOffsetMilliseconds,
                                  std::uint64_t detectedEmissionOffsetMilliseconds,
                                  std::uint64_t detectedChirpDurationMilliseconds,
                                  double sampleRate, std::int64_t ownChirpSampleCount) {
    if (captureSampleCount < 1 || !std::isfinite(sampleRate) || !(sampleRate > 0) ||
        ownChirpIndex < 0 || ownChirpSampleCount < 0) {
        fail(Case::invalidTiming);
    }
    // Offsets are at most a few seconds in a valid request; any two
    // unsigned 64-bit values differ by an amount a double holds to within
    // its rounding, and the sign is exact.
    const bool otherFirst = detectedEmissionOffsetMilliseconds < emissionOffsetMilliseconds;
    const bool otherLater = detectedEmissionOffsetMilliseconds > emissionOffsetMilliseconds;
    const bool initiator = role == AcousticCalibrationRole::initiator;
    if (initiator ? !otherLater : !otherFirst) fail(Case::invalidRole);
    const double delta =
        otherLater
            ? static_cast<double>(detectedEmissionOffsetMilliseconds - emissionOffsetMilliseconds)
            : -static_cast<double>(emissionOffsetMilliseconds - detectedEmissionOffsetMilliseconds);
    const std::int64_t expected = add(ownChirpIndex, samplesFor(sampleRate, delta));
    const std::int64_t margin =
        samplesFor(sampleRate, static_cast<double>(searchMarginMilliseconds));
    const std::int64_t chirpLength = std::max<std::int64_t>(
        samplesFor(sampleRate, static_cast<double>(detectedChirpDurationMilliseconds)), 1);
    const std::int64_t lower = std::max<std::int64_t>(subtract(expected, margin), 0);
    const std::int64_t upper =
        std::min(add(add(expected, margin), 1), add(subtract(captureSampleCount, chirpLength), 1));
    if (!(lower < upper)) fail(Case::signalNotFound);

    // A copy starting at k covers k ..< k + chirpLength; it overlaps the own
    // chirp's ownChirpIndex ..< ownEnd unless it ends by the one's start or
    // starts at the other's end.
    const std::int64_t ownEnd = add(ownChirpIndex, ownChirpSampleCount);
    const AcousticSearchWindow before{
        lower, std::min(upper, add(subtract(ownChirpIndex, chirpLength), 1))};
    const AcousticSearchWindow after{std::max(lower, ownEnd), upper};
    const bool hasBefore = before.lower < before.upper;
    const bool hasAfter = after.lower < after.upper;
    if (ownChirpSampleCount == 0) return {lower, upper};
    if (hasBefore && hasAfter) return initiator ? after : before;
    if (hasAfter) return after;
    if (hasBefore) return before;
    fail(Case::signalNotFound);
}

}  // namespace quorvel::AcousticDetectionWindowPolicy
