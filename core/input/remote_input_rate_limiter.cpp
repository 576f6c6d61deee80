/*
 * Decides whether an input event passes, is shed or is refused, and whether queued motion has
 * grown too old. Admission lets release edges through and refuses text before any counting; other
 * events are sorted into a traffic class and counted in that class's window, which restarts once a
 * second has passed. The freshness check is separate: it keeps no state and compares two instants
 * given by the caller.
 */
#include "core/input/remote_input_rate_limiter.hpp"

#include <algorithm>
#include <variant>

namespace quorvel {

namespace {

constexpr std::uint64_t kWindowNanoseconds = 1'000'000'000;

struct Classified {
    RemoteInputRateLimiter::TrafficClass trafficClass;
    bool continuous;
};

// Picks the window an event counts in and how it fails when over the limit. As release edges never
// get this far from admit, the touches and scrolls classed as edge there are those that begin.
Classified classify(const RemoteInputEvent& event) {
    using Class = RemoteInputRateLimiter::TrafficClass;
    return std::visit(
        [](const auto& e) -> Classified {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, RemoteInputEvent::PointerMove> ||
                          std::is_same_v<T, RemoteInputEvent::RelativePointerMove>) {
                return {Class::pointerMotion, true};
            } else if constexpr (std::is_same_v<T, RemoteInputEvent::Touch>) {
                if (e.phase == InputPhase::changed) return {Class::touchMotion, true};
                return {Class::edge, false};
            } else if constexpr (std::is_same_v<T, RemoteInputEvent::Scroll>) {
                if (isContinuousUpdate(e.phase)) return {Class::scroll, true};
                return {Class::edge, false};
            } else {
                return {Class::edge, false};
            }
        },
        event.value);
}

}  // namespace

RemoteInputRateLimitPolicy RemoteInputRateLimitPolicy::make(std::int64_t pointerMotionPerSecond,
                                                            std::int64_t touchMotionPerSecond,
                                                            std::int64_t scrollPerSecond,
                                                            std::int64_t edgeEventsPerSecond) {
    // A limit of 0 becomes 1 and 5000 becomes 1000, so no class can be switched off through make.
    auto clamp = [](std::int64_t limit) { return std::clamp<std::int64_t>(limit, 1, 1000); };
    return {clamp(pointerMotionPerSecond), clamp(touchMotionPerSecond), clamp(scrollPerSecond),
            clamp(edgeEventsPerSecond)};
}

RemoteInputAdmissionDecision RemoteInputRateLimiter::admit(const RemoteInputEvent& event,
                                                           std::uint64_t nowNanoseconds) {
    // This must come before the counting: an ended touch passes even when its class is full, and
    // uses up none of the limit.
    if (event.isReleaseEdge()) return RemoteInputAdmissionDecision::allow;
    if (std::holds_alternative<RemoteInputEvent::Text>(event.value)) {
        return RemoteInputAdmissionDecision::reject;
    }
    const Classified classified = classify(event);
    std::int64_t limit = 0;
    switch (classified.trafficClass) {
        case TrafficClass::pointerMotion:
            limit = policy_.pointerMotionPerSecond;
            break;
        case TrafficClass::touchMotion:
            limit = policy_.touchMotionPerSecond;
            break;
        case TrafficClass::scroll:
            limit = policy_.scrollPerSecond;
            break;
        case TrafficClass::edge:
            limit = policy_.edgeEventsPerSecond;
            break;
    }
    // The first event of a class opens its window at that event's time; later ones find the
    // existing window, which try_emplace leaves untouched.
    auto [entry, created] =
        windows_.try_emplace(classified.trafficClass, Window{nowNanoseconds, 0});
    Window& window = entry->second;
    // A clock reading before the window's start (never on one clock) opens no
    // new window.
    if (nowNanoseconds >= window.startedAtNanoseconds &&
        nowNanoseconds - window.startedAtNanoseconds >= kWindowNanoseconds) {
        window = Window{nowNanoseconds, 0};
    }
    // Only admitted events are counted. With a limit of 180, counts 0 to 179 pass and the 181st
    // event in the window does not.
    if (window.count >= limit) {
        return classified.continuous ? RemoteInputAdmissionDecision::dropContinuous
                                     : RemoteInputAdmissionDecision::reject;
    }
    ++window.count;
    return RemoteInputAdmissionDecision::allow;
}

RemotePointerFreshnessPolicy RemotePointerFreshnessPolicy::fromMilliseconds(
    std::uint64_t maximumAgeMilliseconds) {
    // Clamping before multiplying keeps the product from overflowing; 5 ms becomes 10 ms, or
    // 10,000,000 ns.
    return {std::clamp<std::uint64_t>(maximumAgeMilliseconds, 10, 1000) * 1'000'000};
}

// The order test comes first because the unsigned subtraction would wrap for a future arrival. An
// age equal to the maximum is still fresh.
bool RemotePointerFreshnessPolicy::shouldDrop(const RemoteInputEvent& event,
                                              std::uint64_t receivedAtNanoseconds,
                                              std::uint64_t nowNanoseconds) const {
    return event.isContinuousMotion() && nowNanoseconds >= receivedAtNanoseconds &&
           nowNanoseconds - receivedAtNanoseconds > maximumAgeNanoseconds;
}

}  // namespace quorvel
