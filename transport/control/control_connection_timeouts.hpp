#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>

namespace quorvel {

// The five timers of a control connection, in seconds. A value that is
// absent, not finite, zero or negative leaves its timer unarmed.
struct ControlConnectionTimeouts {
    double connectionReady = 15;
    double handshake = 180;
    double frameReadIdle = 10;
    std::optional<double> heartbeatInterval = 2;
    std::optional<double> establishedReadIdle = 30;

    // The values the host gives every connection it makes.
    static ControlConnectionTimeouts host() { return {}; }

    bool operator==(const ControlConnectionTimeouts&) const = default;
};

// The delay of a timer with this value, or nothing when it must stay unarmed.
inline std::optional<std::chrono::nanoseconds> armableDelay(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
    double nanoseconds = std::ceil(*seconds * 1e9);
    if (nanoseconds > 9.2e18) nanoseconds = 9.2e18;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

}  // namespace quorvel
