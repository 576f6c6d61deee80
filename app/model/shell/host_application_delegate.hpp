#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>

#include "core/runtime/task_runner.hpp"
#include "hostkit/power/power_session_monitor.hpp"

namespace quorvel {

// The application shell's rules for suspension and termination, free of any
// toolkit: the host services stop while the machine sleeps, the user's session
// is switched out or the screen is locked, and start again only when every such
// reason has ended and the stop has finished; a request to quit is answered
// only after an orderly stop (or after `shutdownWaitLimit`, so a stop that
// hangs cannot keep the process alive); closing the last window never quits.
// It knows nothing of the model: the shell gives it the handlers. Main actor
// only; every step it defers is a task on `mainActor`.
class HostApplicationDelegate : public std::enable_shared_from_this<HostApplicationDelegate> {
public:
    enum class SecuritySuspension { sleep, session, screen };
    using Completion = std::function<void()>;

    static constexpr std::chrono::seconds shutdownWaitLimit{10};

    explicit HostApplicationDelegate(MainActor& mainActor) : mainActor_(mainActor) {}
    HostApplicationDelegate(const HostApplicationDelegate&) = delete;
    HostApplicationDelegate& operator=(const HostApplicationDelegate&) = delete;

    // Stops the host services and calls the completion once they have stopped.
    std::function<void(Completion)> stopHandler;
    std::function<void()> startHandler;
    std::function<void()> openMainWindowHandler;
    // The orderly stop did not finish within shutdownWaitLimit; the shell logs
    // what is still running, then the quit goes ahead.
    std::function<void()> onShutdownTimedOut;

    // Installs the sleep, session and screen observers once per process.
    void installSecurityObservers(PowerSessionMonitor& monitor);

    bool shouldTerminateAfterLastWindowClosed() const { return false; }
    // Returns the flag itself, as the platform expects: true lets it do its
    // default reopen handling.
    bool handleReopen(bool hasVisibleWindows, const std::function<void()>& activateApplication);

    enum class TerminateReply { terminateNow, terminateLater };
    // With terminateLater, `replyToTermination(true)` follows once the stop is done.
    TerminateReply replyToTerminationRequest(std::function<void(bool)> replyToTermination);

    void beginSecuritySuspension(SecuritySuspension reason);
    void endSecuritySuspension(SecuritySuspension reason);

    const std::set<SecuritySuspension>& securitySuspensions() const { return securitySuspensions_; }
    bool isWaitingForShutdown() const { return isWaitingForShutdown_; }

private:
    // A stop in progress that later steps wait for.
    class PendingStop {
    public:
        void finish();
        void whenFinished(MainActor& mainActor, Completion next);

    private:
        bool finished_ = false;
        std::vector<Completion> waiters_;
    };

    MainActor& mainActor_;
    bool isWaitingForShutdown_ = false;
    std::set<SecuritySuspension> securitySuspensions_;
    std::shared_ptr<PendingStop> securityStopTask_;
    bool observersInstalled_ = false;
};

}  // namespace quorvel
