/*
 * Switches the published running flag and lets overlapping stops share one shutdown. Each stop
 * wraps its completion in a waiter that posts it to the main actor, so a completion never runs
 * inside stop() itself.
 */
#include "app/model/lifecycle/host_service_lifecycle.hpp"

#include <utility>

#include "core/runtime/task_runner.hpp"

namespace quorvel {

HostServiceLifecycle::HostServiceLifecycle(MainActor& mainActor, HostStatePublisher& publisher,
                                           Shutdown shutdown)
    : mainActor_(mainActor), publisher_(publisher), shutdown_(std::move(shutdown)) {}

void HostServiceLifecycle::markRunning() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    publisher_.publish([](HostPublishedState& state) { state.isRunning = true; });
}

void HostServiceLifecycle::stop(Completion completion, bool hasActiveWork) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    auto finish = [&mainActor = mainActor_, completion = std::move(completion)]() mutable {
        if (completion) mainActor.post(std::move(completion));
    };
    // Joining comes before the hasActiveWork test, so a second stop that reports no active work
    // still waits for the shutdown under way.
    if (shutdownTask_) {
        shutdownTask_->waiters.push_back(std::move(finish));
        return;
    }
    if (!hasActiveWork) {
        finish();
        return;
    }

    publisher_.publish([](HostPublishedState& state) { state.isRunning = false; });
    auto task = std::make_shared<ShutdownTask>();
    task->waiters.push_back(std::move(finish));
    shutdownTask_ = task;
    mainActor_.post([this, weak = std::weak_ptr<ShutdownTask>(task)] {
        if (weak.expired()) return;
        shutdown_([this, weak] {
            auto task = weak.lock();
            // A successful lock also shows that this object still holds the task, so its members
            // may be used. The posted completions run after the reset and find isStopping() false.
            if (!task) return;
            if (shutdownTask_ == task) shutdownTask_.reset();
            auto waiters = std::move(task->waiters);
            for (auto& waiter : waiters) waiter();
        });
    });
}

}  // namespace quorvel
