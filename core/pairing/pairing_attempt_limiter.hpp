#pragma once

#include <cstdint>
#include <optional>

namespace quorvel {

// Bounds code attempts of one pairing session: `maximumAttempts` failures lock
// attempts for `lockoutDurationSeconds`, and no attempt is allowed later than
// `validityDurationSeconds` after creation. Times are nanoseconds of the
// monotonic uptime clock, passed in. A value owned by one session, on its queue.
struct PairingAttemptLimiter {
    // The settings both pairing sessions use.
    static constexpr std::int64_t kSessionMaximumAttempts = 5;
    static constexpr double kSessionLockoutDurationSeconds = 600;
    static constexpr double kSessionValidityDurationSeconds = 120;

    std::int64_t maximumAttempts = 0;
    double lockoutDurationSeconds = 0;
    double validityDurationSeconds = 0;
    std::uint64_t createdAtNanoseconds = 0;
    std::int64_t failedAttempts = 0;
    std::optional<std::uint64_t> lockedUntilNanoseconds;

    // Durations that are not above zero are stored as 0.
    PairingAttemptLimiter(std::int64_t maximumAttempts, double lockoutDurationSeconds,
                          double validityDurationSeconds, std::uint64_t createdAtNanoseconds);
    // 5 attempts, 600 s lock, 120 s window from `createdAtNanoseconds`.
    static PairingAttemptLimiter forSession(std::uint64_t createdAtNanoseconds);

    // Whether an attempt may be made now; clears a lock that has run out.
    [[nodiscard]] bool allowsAttempt(std::uint64_t nowNanoseconds);
    // Counts a failed attempt; at or above the maximum, (re)starts the lock from now.
    void recordFailure(std::uint64_t nowNanoseconds);
    // Back to no failures and no lock, with a new window starting now.
    void reset(std::uint64_t nowNanoseconds);

    bool operator==(const PairingAttemptLimiter&) const = default;
};

}  // namespace quorvel
