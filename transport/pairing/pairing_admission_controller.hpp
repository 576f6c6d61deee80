#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "transport/control/control_endpoint.hpp"

namespace quorvel {

// The receiver's guard against floods of pairing attempts: an attempt from an
// endpoint is admitted only while that endpoint and all endpoints together
// stay below their limits within a sliding window, and never while the
// endpoint is blocked. Dates are wall-clock instants passed in by the caller;
// the controller never reads a clock. Tables live in memory only. Safe to call
// from any thread: one lock covers each whole check-and-record.
class PairingAdmissionController {
public:
    using Date = std::chrono::system_clock::time_point;

    PairingAdmissionController(std::int64_t endpointAttemptLimit, std::int64_t globalAttemptLimit,
                               double windowSeconds);

    // True and recorded when admitted; false and nothing recorded otherwise.
    bool allowsAttempt(const ControlEndpoint& endpoint, Date now);
    // Refuses the endpoint until now + duration (keeping a longer block).
    void block(const ControlEndpoint& endpoint, Date now, double durationSeconds);

    // Endpoints that give the same key share one count: the port and the
    // interface are not part of it.
    static std::string key(const ControlEndpoint& endpoint);

private:
    const std::int64_t endpointAttemptLimit_;
    const std::int64_t globalAttemptLimit_;
    const double windowSeconds_;

    std::mutex mutex_;
    std::map<std::string, std::deque<Date>> endpointAttempts_;
    std::deque<Date> globalAttempts_;
    std::map<std::string, Date> blockedUntil_;
};

}  // namespace quorvel
