/*
 * Turns sleep, session and screen events into one stop and one later start of the host services,
 * and lets a quit wait for an orderly stop. The active reasons form a set: the first one in posts
 * a stop, and the last one out posts a start that waits for that stop. A PendingStop links the
 * two, and a quit waits on it as well. Handlers for stop and start run in later main-actor turns,
 * so state is checked again when a turn runs.
 */
#include "app/model/shell/host_application_delegate.hpp"

#include <utility>

namespace quorvel {

// Later calls do nothing. The flag is set and the list moved out before any waiter runs, so a
// waiter that registers another step does not alter the list being walked.
void HostApplicationDelegate::PendingStop::finish() {
    if (finished_) return;
    finished_ = true;
    auto waiters = std::move(waiters_);
    for (auto& waiter : waiters) waiter();
}

// The step is posted whether or not the stop has finished, so it never runs inside the caller or
// inside `finish`. The actor is held by reference and must outlive the waiters.
void HostApplicationDelegate::PendingStop::whenFinished(MainActor& mainActor, Completion next) {
    if (finished_) {
        mainActor.post(std::move(next));
        return;
    }
    waiters_.push_back(
        [&mainActor, next = std::move(next)]() mutable { mainActor.post(std::move(next)); });
}

void HostApplicationDelegate::installSecurityObservers(PowerSessionMonitor& monitor) {
    if (observersInstalled_) return;
    observersInstalled_ = true;
    // The weak pointer keeps the monitor from holding the delegate alive. It needs the delegate to
    // be owned by a shared_ptr already; otherwise it is empty and the events are ignored.
    monitor.start([weak = weak_from_this(), &mainActor = mainActor_](PowerSessionEvent event) {
        // Handled one main-actor turn after the notification, in order.
        mainActor.post([weak, event] {
            auto self = weak.lock();
            if (!self) return;
            switch (event) {
                case PowerSessionEvent::willSleep:
                    return self->beginSecuritySuspension(SecuritySuspension::sleep);
                case PowerSessionEvent::sessionDidResignActive:
                    return self->beginSecuritySuspension(SecuritySuspension::session);
                case PowerSessionEvent::screensDidSleep:
                    return self->beginSecuritySuspension(SecuritySuspension::screen);
                case PowerSessionEvent::didWake:
                    return self->endSecuritySuspension(SecuritySuspension::sleep);
                case PowerSessionEvent::sessionDidBecomeActive:
                    return self->endSecuritySuspension(SecuritySuspension::session);
                case PowerSessionEvent::screensDidWake:
                    return self->endSecuritySuspension(SecuritySuspension::screen);
            }
        });
    });
}

bool HostApplicationDelegate::handleReopen(bool hasVisibleWindows,
                                           const std::function<void()>& activateApplication) {
    if (hasVisibleWindows) {
        if (activateApplication) activateApplication();
    } else if (openMainWindowHandler) {
        openMainWindowHandler();
    }
    return hasVisibleWindows;
}

// Sleep followed by screen sleep gives one stop, and services stay down until both have ended. A
// reason that begins twice is held once, so one end clears it.
void HostApplicationDelegate::beginSecuritySuspension(SecuritySuspension reason) {
    bool wasEmpty = securitySuspensions_.empty();
    securitySuspensions_.insert(reason);
    if (!wasEmpty) return;  // only the first reason stops the services

    auto stop = std::make_shared<PendingStop>();
    // Kept before the stop is posted, so a wake arriving in between still finds something to wait
    // for.
    securityStopTask_ = stop;
    mainActor_.post([weak = weak_from_this(), stop] {
        auto self = weak.lock();
        // Without a handler the stop counts as finished at once, or its waiters would never run.
        if (!self || !self->stopHandler) return stop->finish();
        self->stopHandler([stop] { stop->finish(); });
    });
}

// An end with no matching begin also reaches the start when no reason is left, so the start
// handler can run without a stop before it.
void HostApplicationDelegate::endSecuritySuspension(SecuritySuspension reason) {
    securitySuspensions_.erase(reason);
    if (!securitySuspensions_.empty()) return;

    auto taken = std::exchange(securityStopTask_, nullptr);
    // Tested when it runs, not when it is posted: the machine may have gone to sleep again while
    // the stop was finishing.
    auto startIfStillClear = [weak = weak_from_this()] {
        auto self = weak.lock();
        // A wake while a quit is pending must not bring the services back.
        if (!self || !self->securitySuspensions_.empty() || self->isWaitingForShutdown_) return;
        if (self->startHandler) self->startHandler();
    };
    mainActor_.post([weak = weak_from_this(), taken, startIfStillClear]() mutable {
        auto self = weak.lock();
        if (!self) return;
        if (taken) {
            taken->whenFinished(self->mainActor_, std::move(startIfStillClear));
        } else {
            startIfStillClear();
        }
    });
}

HostApplicationDelegate::TerminateReply HostApplicationDelegate::replyToTerminationRequest(
    std::function<void(bool)> replyToTermination) {
    if (!stopHandler) return TerminateReply::terminateNow;
    // A repeated request joins the quit in progress; its own callback is not kept, and only the
    // first one is called.
    if (isWaitingForShutdown_) return TerminateReply::terminateLater;
    isWaitingForShutdown_ = true;

    auto capturedStop = stopHandler;
    // Shared by the copies of `reply` held by the time limit and the stop, so whichever comes
    // first answers and the other does nothing.
    auto replied = std::make_shared<bool>(false);
    auto reply = [replied, replyToTermination = std::move(replyToTermination)] {
        if (*replied) return;
        *replied = true;
        replyToTermination(true);
    };
    mainActor_.post([self = shared_from_this(), capturedStop, reply] {
        // The limit starts before any wait for an earlier stop, so it covers both: if that stop
        // takes 4 seconds, 6 remain for this one.
        auto limit = self->mainActor_.postDelayed(shutdownWaitLimit, [self, reply] {
            if (self->onShutdownTimedOut) self->onShutdownTimedOut();
            reply();
        });
        auto runStop = [capturedStop, reply, limit]() mutable {
            capturedStop([reply, limit]() mutable {
                limit.cancel();
                reply();
            });
        };
        // A suspension's stop must finish first, so the stop handler is not entered again while
        // that one is still running.
        if (self->securityStopTask_) {
            self->securityStopTask_->whenFinished(self->mainActor_, std::move(runStop));
        } else {
            runStop();
        }
    });
    return TerminateReply::terminateLater;
}

}  // namespace quorvel
