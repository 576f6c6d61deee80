/*
 * Runs posted tasks by hand in virtual time. Posting pushes an entry stamped with its due time and
 * a running number; runUntilIdle and advance claim the calling thread, then take entries one at a
 * time through runNextDueBy, which moves the clock. One mutex guards the queue, the clock and the
 * driving thread.
 */
#include "core/runtime/manual_task_runner.hpp"

namespace quorvel {

ManualTaskRunner::ManualTaskRunner(std::uint64_t startNanoseconds)
    : now_(startNanoseconds), drivingThread_(std::this_thread::get_id()) {}

void ManualTaskRunner::post(std::function<void()> task) {
    postDelayed(std::chrono::nanoseconds(0), std::move(task));
}

TaskHandle ManualTaskRunner::postDelayed(std::chrono::nanoseconds delay,
                                         std::function<void()> task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    // A negative delay counts as zero, so no entry is due before the time it was posted at.
    auto offset = delay.count() > 0 ? static_cast<std::uint64_t>(delay.count()) : 0;
    queue_.push(Entry{now_ + offset, nextOrder_++, std::move(task), cancelled});
    return TaskHandle(cancelled);
}

std::uint64_t ManualTaskRunner::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualTaskRunner::runsTasksInCurrentSequence() const {
    std::lock_guard lock(mutex_);
    return drivingThread_ == std::this_thread::get_id();
}

void ManualTaskRunner::takeOverDriving() {
    std::lock_guard lock(mutex_);
    drivingThread_ = std::this_thread::get_id();
}

// True means an entry was taken off the queue, even a cancelled one that did not run, so the
// callers' loops go on past it.
bool ManualTaskRunner::runNextDueBy(std::uint64_t limit) {
    Entry entry;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty() || queue_.top().due > limit) return false;
        entry = queue_.top();
        queue_.pop();
        if (entry.due > now_) now_ = entry.due;
        if (entry.cancelled->load()) return true;
    }
    // Runs unlocked: a task that posts or reads the time takes this same non-recursive mutex.
    entry.task();
    return true;
}

void ManualTaskRunner::runUntilIdle() {
    takeOverDriving();
    while (runNextDueBy(now())) {
    }
}

void ManualTaskRunner::advance(std::chrono::nanoseconds duration) {
    takeOverDriving();
    std::uint64_t target =
        now() + static_cast<std::uint64_t>(duration.count() > 0 ? duration.count() : 0);
    while (runNextDueBy(target)) {
    }
    // The loop leaves the clock at the last due time: with one task at +2 s, advancing by 5 s
    // needs this step to reach +5 s.
    std::lock_guard lock(mutex_);
    if (now_ < target) now_ = target;
}

std::size_t ManualTaskRunner::pendingTaskCount() const {
    std::lock_guard lock(mutex_);
    auto copy = queue_;
    std::size_t count = 0;
    while (!copy.empty()) {
        if (!copy.top().cancelled->load()) ++count;
        copy.pop();
    }
    return count;
}

}  // namespace quorvel
