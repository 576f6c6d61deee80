/*
 * Admits or refuses pairing attempts by counting the admitted ones per endpoint and in total, and
 * by a table of timed blocks. A check first drops what has expired, then looks at the blocks, then
 * at both counts, and adds the attempt to both tables only when it passes. Both operations take
 * the same mutex and turn the endpoint into the same key text, so a block set through one endpoint
 * value also applies to others that map to that key.
 */
#include "transport/pairing/pairing_admission_controller.hpp"

#include <cmath>
#include <variant>

namespace quorvel {

namespace {

using Date = PairingAdmissionController::Date;

// Seconds as a date offset; out-of-range values saturate rather than wrap.
Date offset(Date date, double seconds) {
    using Duration = Date::duration;
    double ticks = seconds * static_cast<double>(Duration::period::den) /
                   static_cast<double>(Duration::period::num);
    // Converting the largest count to double can round it up beyond what the integer holds, so
    // half of it bounds the cast below.
    const double limit = static_cast<double>(Duration::max().count()) / 2;
    if (ticks > limit) return Date::max();
    if (ticks < -limit) return Date::min();
    auto delta = Duration(static_cast<Duration::rep>(ticks));
    // Tested by subtracting from the bound, because date + delta could itself overflow.
    if (delta.count() > 0 && date > Date::max() - delta) return Date::max();
    if (delta.count() < 0 && date < Date::min() - delta) return Date::min();
    return date + delta;
}

}  // namespace

PairingAdmissionController::PairingAdmissionController(std::int64_t endpointAttemptLimit,
                                                       std::int64_t globalAttemptLimit,
                                                       double windowSeconds)
    : endpointAttemptLimit_(endpointAttemptLimit),
      globalAttemptLimit_(globalAttemptLimit),
      windowSeconds_(windowSeconds) {}

// The prefix keeps the kinds apart: host "a" and Unix path "a" give "host:a" and "unix:a", so they
// are counted separately.
std::string PairingAdmissionController::key(const ControlEndpoint& endpoint) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, ControlEndpoint::HostPort>) {
                return "host:" + value.host;
            } else if constexpr (std::is_same_v<T, ControlEndpoint::Service>) {
                return "service:" + value.name + "|" + value.type + "|" + value.domain;
            } else if constexpr (std::is_same_v<T, ControlEndpoint::UnixPath>) {
                return "unix:" + value.path;
            } else if constexpr (std::is_same_v<T, ControlEndpoint::Url>) {
                return "url:" + value.absoluteString;
            } else {
                return "opaque:" + value.description;
            }
        },
        endpoint.value);
}

bool PairingAdmissionController::allowsAttempt(const ControlEndpoint& endpoint, Date now) {
    std::lock_guard lock(mutex_);
    Date cutoff = offset(now, -windowSeconds_);
    // A NaN window keeps everything (no date compares earlier than it).
    bool prunes = !std::isnan(windowSeconds_);
    if (prunes) {
        // Stops at the first entry inside the window, so it relies on dates being recorded in
        // rising order. An attempt made exactly at the cutoff still counts.
        while (!globalAttempts_.empty() && globalAttempts_.front() < cutoff) {
            globalAttempts_.pop_front();
        }
        // Endpoints left without attempts lose their entry, so the map does not keep a key for
        // each endpoint ever seen.
        for (auto it = endpointAttempts_.begin(); it != endpointAttempts_.end();) {
            std::erase_if(it->second, [&](Date date) { return date < cutoff; });
            it = it->second.empty() ? endpointAttempts_.erase(it) : std::next(it);
        }
    }
    // A block ends at its own instant: one that runs until now is already lifted for this attempt.
    std::erase_if(blockedUntil_, [&](const auto& entry) { return entry.second <= now; });

    auto endpointKey = key(endpoint);
    if (blockedUntil_.contains(endpointKey)) return false;
    auto found = endpointAttempts_.find(endpointKey);
    auto endpointCount =
        found == endpointAttempts_.end() ? 0 : static_cast<std::int64_t>(found->second.size());
    // With an endpoint limit of 3, attempts that find 0, 1 or 2 earlier ones pass and the next
    // finds 3 and is refused. A limit of zero or less refuses everything.
    if (endpointCount < endpointAttemptLimit_ &&
        static_cast<std::int64_t>(globalAttempts_.size()) < globalAttemptLimit_) {
        endpointAttempts_[endpointKey].push_back(now);
        globalAttempts_.push_back(now);
        return true;
    }
    return false;
}

void PairingAdmissionController::block(const ControlEndpoint& endpoint, Date now,
                                       double durationSeconds) {
    if (!std::isfinite(durationSeconds) || durationSeconds <= 0) return;
    std::lock_guard lock(mutex_);
    auto endpointKey = key(endpoint);
    Date until = offset(now, durationSeconds);
    auto found = blockedUntil_.find(endpointKey);
    // A 60 second block set at 0 survives a 10 second block set at 20, since 30 is earlier than
    // 60.
    if (found != blockedUntil_.end() && !(found->second < until)) return;
    blockedUntil_[endpointKey] = until;
}

}  // namespace quorvel
