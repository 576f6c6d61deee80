#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/model/host_state_publisher.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

// The state of the host services: stopped, running from a start the model let
// through until a stop begins, then stopping until the shutdown has finished.
// One shutdown at a time: a stop while one runs joins it, and a start while
// stopping is refused, so whoever restarts the host (the end of a suspension,
// the emergency recovery) waits for the stop first. The running flag is
// published, since views enable actions by it. Main actor only.
class HostServiceLifecycle {
public:
    using Completion = std::function<void()>;
    // Runs the ordered stop and calls its argument when the stop is done.
    using Shutdown = std::function<void(Completion done)>;

    HostServiceLifecycle(MainActor& mainActor, HostStatePublisher& publisher, Shutdown shutdown);
    HostServiceLifecycle(const HostServiceLifecycle&) = delete;
    HostServiceLifecycle& operator=(const HostServiceLifecycle&) = delete;

    bool isRunning() const { return publisher_.state().isRunning; }
    bool isStopping() const { return shutdownTask_ != nullptr; }
    bool canStart() const { return !isRunning() && !isStopping(); }

    void markRunning();
    // Calls `completion` on the main actor once the services are fully
    // stopped. With no active work and no shutdown running it returns at once;
    // otherwise the host stops running now and the shutdown runs as a
    // main-actor task of its own.
    void stop(Completion completion, bool hasActiveWork);

private:
    // Completions of one stop, run when it finishes.
    struct ShutdownTask {
        std::vector<Completion> waiters;
    };

    MainActor& mainActor_;
    HostStatePublisher& publisher_;
    Shutdown shutdown_;
    // The only strong reference: tasks that outlive this find it gone.
    std::shared_ptr<ShutdownTask> shutdownTask_;
};

}  // namespace quorvel
