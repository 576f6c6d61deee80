#pragma once

#include <cstdint>
#include <map>

#include "core/input/remote_input_event.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Events per second of each traffic class; the initializer clamps each limit
// into 1...1000. The host uses 180 pointer, 180 touch, 180 scroll and 120
// edge events.
struct RemoteInputRateLimitPolicy {
    std::int64_t pointerMotionPerSecond = 180;
    std::int64_t touchMotionPerSecond = 180;
    std::int64_t scrollPerSecond = 180;
    std::int64_t edgeEventsPerSecond = 120;

    static RemoteInputRateLimitPolicy make(std::int64_t pointerMotionPerSecond,
                                           std::int64_t touchMotionPerSecond,
                                           std::int64_t scrollPerSecond,
                                           std::int64_t edgeEventsPerSecond);
    static RemoteInputRateLimitPolicy host() { return {}; }

    bool operator==(const RemoteInputRateLimitPolicy&) const = default;
};

enum class RemoteInputAdmissionDecision { allow, dropContinuous, reject };
QUORVEL_ENUM_NAMES(RemoteInputAdmissionDecision, "allow", "dropContinuous", "reject");

// Counts one receiver's input in fixed one-second windows, one per traffic
// class. Continuous motion over its limit is shed quietly, discrete events
// over the limit are refused, and events that end an interaction always pass
// uncounted, so nothing stays held because of the limit. Instants are
// continuous-clock nanoseconds. Plain value; the model keeps one per
// receiver on the main actor.
class RemoteInputRateLimiter {
public:
    enum class TrafficClass { pointerMotion, touchMotion, scroll, edge };

    struct Window {
        std::uint64_t startedAtNanoseconds = 0;
        std::int64_t count = 0;
        bool operator==(const Window&) const = default;
    };

    explicit RemoteInputRateLimiter(RemoteInputRateLimitPolicy policy = {}) : policy_(policy) {}

    RemoteInputAdmissionDecision admit(const RemoteInputEvent& event, std::uint64_t nowNanoseconds);
    void reset() { windows_.clear(); }

    const RemoteInputRateLimitPolicy& policy() const { return policy_; }
    const std::map<TrafficClass, Window>& windows() const { return windows_; }

private:
    RemoteInputRateLimitPolicy policy_;
    std::map<TrafficClass, Window> windows_;
};

// Continuous motion older than the maximum age is stale. The model drops it
// against its arrival time, the injection executor against its time in the
// queue. Plain value.
struct RemotePointerFreshnessPolicy {
    std::uint64_t maximumAgeNanoseconds = 100'000'000;

    // Clamped into 10...1000 ms.
    static RemotePointerFreshnessPolicy fromMilliseconds(std::uint64_t maximumAgeMilliseconds);

    // True for continuous motion received more than the maximum age before
    // now; never for a received instant that lies in the future.
    bool shouldDrop(const RemoteInputEvent& event, std::uint64_t receivedAtNanoseconds,
                    std::uint64_t nowNanoseconds) const;
};

}  // namespace quorvel
