#pragma once

#include <functional>

#include "core/support/enum_names.hpp"

namespace quorvel {

// What the desktop tells the host about sleep and the user's session: each
// beginning event suspends the host services for one reason, its ending event
// lifts that reason.
enum class PowerSessionEvent {
    willSleep,
    didWake,
    sessionDidResignActive,
    sessionDidBecomeActive,
    screensDidSleep,
    screensDidWake,
};

QUORVEL_ENUM_NAMES(PowerSessionEvent, "willSleep", "didWake", "sessionDidResignActive",
                   "sessionDidBecomeActive", "screensDidSleep", "screensDidWake");

// Source of PowerSessionEvents. `start` may be called once; the handler runs on
// the task runner the implementation was given (the main actor), in the order
// the events happened.
class PowerSessionMonitor {
public:
    virtual ~PowerSessionMonitor() = default;
    virtual void start(std::function<void(PowerSessionEvent)> handler) = 0;
    virtual void stop() = 0;
};

// A monitor that tests drive by hand; events are delivered synchronously.
class FakePowerSessionMonitor final : public PowerSessionMonitor {
public:
    void start(std::function<void(PowerSessionEvent)> handler) override {
        handler_ = std::move(handler);
    }
    void stop() override { handler_ = nullptr; }
    void emit(PowerSessionEvent event) {
        if (handler_) handler_(event);
    }
    bool isStarted() const { return static_cast<bool>(handler_); }

private:
    std::function<void(PowerSessionEvent)> handler_;
};

}  // namespace quorvel
