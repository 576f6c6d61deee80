#pragma once

#include <array>
#include <optional>

// How long a broken cursor channel waits before each rebuild: six attempts,
// each waiting longer, then the host gives up until the user asks again.
// Pure; any thread.
namespace quorvel::CursorTransportRecoveryPolicy {

inline constexpr std::array<int, 6> retryDelaysMilliseconds = {100, 250, 500, 1000, 2000, 3000};
inline constexpr int maximumAttempts = static_cast<int>(retryDelaysMilliseconds.size());

// Attempt 1 waits the first delay; attempts outside 1...6 have none.
inline constexpr std::optional<int> retryDelay(int attempt) {
    if (attempt < 1 || attempt > maximumAttempts) return std::nullopt;
    return retryDelaysMilliseconds[static_cast<std::size_t>(attempt - 1)];
}

}  // namespace quorvel::CursorTransportRecoveryPolicy
