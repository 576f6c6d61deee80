#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorvel {

// A delayed task that may be cancelled. Cancelling is idempotent and safe from
// any thread; a task already running is not interrupted.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<std::atomic<bool>> cancelled)
        : cancelled_(std::move(cancelled)) {}
    // `release` runs once, on the first cancel, so a runner can drop the
    // task's timer at once instead of keeping it until it falls due.
    TaskHandle(std::shared_ptr<std::atomic<bool>> cancelled, std::function<void()> release)
        : cancelled_(std::move(cancelled)),
          release_(std::make_shared<std::function<void()>>(std::move(release))) {}

    void cancel() {
        if (!cancelled_ || cancelled_->exchange(true)) return;
        if (release_ && *release_) (*release_)();
    }
    bool isCancelled() const { return cancelled_ && cancelled_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::shared_ptr<std::function<void()>> release_;
};

// A sequence of tasks that run one at a time, in order: the main actor, or a
// component's serial queue. Delayed tasks are the timers: every timeout is a
// task posted with a delay, and tests use a runner whose time only moves when
// the test says so. `now()` reads the runner's monotonic clock (host uptime in
// nanoseconds).
class TaskRunner {
public:
    virtual ~TaskRunner() = default;

    virtual void post(std::function<void()> task) = 0;
    virtual TaskHandle postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) = 0;
    virtual std::uint64_t now() const = 0;
    // True on the thread that owns this sequence: one of its tasks is running
    // there. A main actor's thread owns it between tasks as well (the one that
    // drives the loop), so the model may be built and driven there directly.
    virtual bool runsTasksInCurrentSequence() const = 0;
};

// The host model's executor. Every model timer is a delayed task on it.
using MainActor = TaskRunner;

}  // namespace quorvel

// At the entry of a method that may run only on `runner` (a component's
// queue-only state): debug builds stop at the first call from anywhere else.
#define QUORVEL_ASSERT_ON_QUEUE(runner) \
    assert((runner).runsTasksInCurrentSequence() && "called off the queue that owns this state")
