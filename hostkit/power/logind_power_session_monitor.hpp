#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "core/runtime/task_runner.hpp"
#include "hostkit/power/power_session_monitor.hpp"

namespace quorvel {

// Sleep and session events from systemd-logind over the system bus:
// PrepareForSleep(true/false) gives willSleep/didWake, the session's Active
// property gives the session events, and its LockedHint property (the lock
// screen) gives the screen events. Only signals whose sender is the current
// owner of "org.freedesktop.login1" count, so another process on the bus cannot
// suspend the host. The bus is served on a thread of its own; events are posted
// to `deliverOn`. Without a system bus or a session the monitor reports the
// problem through `onProblem` (on `deliverOn`) and delivers what it still can.
class LogindPowerSessionMonitor final : public PowerSessionMonitor {
public:
    struct Options {
        // The session to watch; by default $XDG_SESSION_ID, else the session of
        // this process.
        std::optional<std::string> sessionID;
        // A bus address instead of the system bus (tests).
        std::optional<std::string> busAddress;
    };

    LogindPowerSessionMonitor(TaskRunner& deliverOn, Options options);
    ~LogindPowerSessionMonitor() override;
    LogindPowerSessionMonitor(const LogindPowerSessionMonitor&) = delete;
    LogindPowerSessionMonitor& operator=(const LogindPowerSessionMonitor&) = delete;

    std::function<void(std::string)> onProblem;
    // Called on `deliverOn` once the monitor listens (tests wait for it).
    std::function<void()> onListening;

    void start(std::function<void(PowerSessionEvent)> handler) override;
    void stop() override;

private:
    void run(std::function<void(PowerSessionEvent)> handler);

    TaskRunner& deliverOn_;
    Options options_;
    std::thread thread_;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
};

}  // namespace quorvel
