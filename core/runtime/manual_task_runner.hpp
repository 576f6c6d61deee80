#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "core/runtime/task_runner.hpp"

namespace quorvel {

// A task runner for tests whose virtual time advances only when the test says:
// `advance(5s)` runs, in order, every task that falls due on the way, with
// `now()` reading each task's due time while it runs. Tasks may be posted from
// any thread; they run on the thread that drives the runner: the one that made
// it, or that last called runUntilIdle() or advance(). That thread is "in the
// sequence", between tasks too, as a test drives the model from its own
// thread; every other thread is off it.
class ManualTaskRunner final : public TaskRunner {
public:
    explicit ManualTaskRunner(std::uint64_t startNanoseconds = 1'000'000'000);

    void post(std::function<void()> task) override;
    TaskHandle postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) override;
    std::uint64_t now() const override;
    bool runsTasksInCurrentSequence() const override;

    // Runs every task due now, including those they post for now.
    void runUntilIdle();
    // Moves time forward by `duration`, running due tasks on the way.
    void advance(std::chrono::nanoseconds duration);
    // Count of tasks not yet run and not cancelled.
    std::size_t pendingTaskCount() const;

private:
    struct Entry {
        std::uint64_t due;
        std::uint64_t order;
        std::function<void()> task;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const {
            return a.due != b.due ? a.due > b.due : a.order > b.order;
        }
    };

    bool runNextDueBy(std::uint64_t limit);
    void takeOverDriving();

    mutable std::mutex mutex_;
    std::priority_queue<Entry, std::vector<Entry>, Later> queue_;
    std::uint64_t now_;
    std::uint64_t nextOrder_ = 0;
    std::thread::id drivingThread_;
};

}  // namespace quorvel
