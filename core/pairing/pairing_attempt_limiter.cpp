#include "core/pairing/pairing_attempt_limiter.hpp"

#include <limits>

namespace quorvel {
namespace {

constexpr double kNanosecondsPerSecond = 1'000'000'000.0;
constexpr std::uint64_t kLatest = std::numeric_limits<std::uint64_t>::max();

// NaN is not above zero either.
double positiveOrZero(double seconds) {
    return seconds > 0 ? seconds : 0;
}

}  // namespace

PairingAttemptLimiter::PairingAttemptLimiter(std::int64_t maximumAttempts,
                                             double lockoutDurationSeconds,
                                             double validityDurationSeconds,
                                             std::uint64_t createdAtNanoseconds)
    : maximumAttempts(maximumAttempts),
      lockoutDurationSeconds(positiveOrZero(lockoutDurationSeconds)),
      validityDurationSeconds(positiveOrZero(validityDurationSeconds)),
      createdAtNanoseconds(createdAtNanoseconds) {}

PairingAttemptLimiter PairingAttemptLimiter::forSession(std::uint64_t createdAtNanoseconds) {
    return PairingAttemptLimiter(kSessionMaximumAttempts, kSessionLockoutDurationSeconds,
                                 kSessionValidityDurationSeconds, createdAtNanoseconds);
}

bool PairingAttemptLimiter::allowsAttempt(std::uint64_t nowNanoseconds) {
    double elapsed =
        nowNanoseconds > createdAtNanoseconds
            ? static_cast<double>(nowNanoseconds - createdAtNanoseconds) / kNanosecondsPerSecond
            : 0.0;
    // Written as "not (elapsed <= validity)" so that a NaN window refuses.
    if (!(elapsed <= validityDurationSeconds)) return false;
    if (!lockedUntilNanoseconds) return true;
    if (nowNanoseconds < *lockedUntilNanoseconds) return false;
    lockedUntilNanoseconds.reset();
    failedAttempts = 0;
    return true;
}

void PairingAttemptLimiter::recordFailure(std::uint64_t nowNanoseconds) {
    failedAttempts += 1;
    if (failedAttempts < maximumAttempts) return;
    double product = lockoutDurationSeconds * kNanosecondsPerSecond;
    if (!(product > 0)) {
        // Zero, negative or not a number: the lock has already run out. An
        // infinite product is a lock beyond the clock's range, not no lock.
        lockedUntilNanoseconds = nowNanoseconds;
        return;
    }
    // 2^64 as a double; anything at or beyond it saturates.
    constexpr double kBeyondRange = 18446744073709551616.0;
    std::uint64_t duration =
        product >= kBeyondRange ? kLatest : static_cast<std::uint64_t>(product);
    lockedUntilNanoseconds =
        duration > kLatest - nowNanoseconds ? kLatest : nowNanoseconds + duration;
}

void PairingAttemptLimiter::reset(std::uint64_t nowNanoseconds) {
    createdAtNanoseconds = nowNanoseconds;
    failedAttempts = 0;
    lockedUntilNanoseconds.reset();
}

}  // namespace quorvel
