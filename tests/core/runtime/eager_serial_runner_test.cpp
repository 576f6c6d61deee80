/*
 * Checks a serial runner that can lend its turn to the caller when idle and otherwise queues work
 * on a base runner. The first tests drive the base by hand, so they can see what waits, what runs
 * and in which order. The last one uses several threads and a base with a locked queue, and checks
 * that turns exclude one another and that the number of runs adds up.
 */
#include "core/runtime/eager_serial_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

struct Rig {
    std::shared_ptr<ManualTaskRunner> base = std::make_shared<ManualTaskRunner>();
    // Built from the base, which therefore has to be declared first.
    std::shared_ptr<EagerSerialRunner> runner = EagerSerialRunner::over(base);
    std::vector<std::string> ran;
    auto task(std::string name) {
        // The task keeps a pointer to the rig, so the rig must outlive it.
        return [this, name] { ran.push_back(name); };
    }
};

TEST(EagerSerialRunner, AnIdleRunnerLendsItsTurnAndRunsWhatCameMeanwhileAfter) {
    Rig rig;
    EXPECT_FALSE(rig.runner->runsTasksInCurrentSequence());
    bool inSequence = false;
    EXPECT_TRUE(rig.runner->runNowIfIdle([&] {
        inSequence = rig.runner->runsTasksInCurrentSequence();
        rig.runner->post(rig.task("posted in the turn"));
        // A turn held elsewhere: no second one.
        EXPECT_FALSE(rig.runner->runNowIfIdle(rig.task("nested")));
        rig.ran.push_back("turn");
    }));
    EXPECT_TRUE(inSequence);
    EXPECT_FALSE(rig.runner->runsTasksInCurrentSequence());
    EXPECT_EQ(rig.ran, (std::vector<std::string>{"turn"}));
    // What the turn posted waits for the runner underneath.
    EXPECT_EQ(rig.base->pendingTaskCount(), 1u);
    rig.base->runUntilIdle();
    EXPECT_EQ(rig.ran, (std::vector<std::string>{"turn", "posted in the turn"}));
    // With the queue drained, a turn can be lent again.
    EXPECT_TRUE(rig.runner->runNowIfIdle(rig.task("idle again")));
}

TEST(EagerSerialRunner, NoTurnIsLentWhileATaskWaitsAndOrderHolds) {
    Rig rig;
    rig.runner->post(rig.task("first"));
    // A refused call neither runs nor queues its task: "eager" is absent from the final order.
    EXPECT_FALSE(rig.runner->runNowIfIdle(rig.task("eager")));
    rig.runner->post(rig.task("second"));
    EXPECT_TRUE(rig.ran.empty());
    bool inSequence = false;
    rig.runner->post([&] { inSequence = rig.runner->runsTasksInCurrentSequence(); });
    rig.base->runUntilIdle();
    EXPECT_EQ(rig.ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(inSequence);
    // One drain for the whole burst.
    EXPECT_EQ(rig.base->pendingTaskCount(), 0u);
}

TEST(EagerSerialRunner, TimersQueueBehindATurnAndHonourCancelling) {
    Rig rig;
    // Three timers with the same due time: one runs, one is cancelled before it is due, and one
    // after it is due but before it gets a turn.
    auto kept = rig.runner->postDelayed(10ms, rig.task("kept"));
    auto cancelledEarly = rig.runner->postDelayed(10ms, rig.task("cancelled before due"));
    auto cancelledLate = rig.runner->postDelayed(10ms, rig.task("cancelled once due"));
    cancelledEarly.cancel();
    EXPECT_TRUE(rig.runner->runNowIfIdle([&] {
        // The timers fall due while this turn runs: they wait for it.
        rig.base->advance(10ms);
        // The base advances inside the lent turn, on the same thread, and still no timer task may
        // run.
        EXPECT_TRUE(rig.ran.empty());
        cancelledLate.cancel();
        rig.ran.push_back("turn");
    }));
    rig.base->runUntilIdle();
    EXPECT_EQ(rig.ran, (std::vector<std::string>{"turn", "kept"}));

    // A timer of a runner that is gone does nothing.
    bool ran = false;
    rig.runner->postDelayed(10ms, [&] { ran = true; });
    // Dropped before the due time, so advancing the base must not reach the task.
    rig.runner.reset();
    rig.base->advance(10ms);
    EXPECT_FALSE(ran);
}

// Turns taken by one thread and tasks posted from another, on a real
// thread underneath: never two at once, nothing lost.
TEST(EagerSerialRunner, LentTurnsAndDrainsNeverOverlap) {
    struct ThreadRunner final : TaskRunner {
        void post(std::function<void()> task) override {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        // The delay is ignored and the handle is empty, which is enough here because the test
        // posts no timers.
        TaskHandle postDelayed(std::chrono::nanoseconds, std::function<void()> task) override {
            post(std::move(task));
            return {};
        }
        std::uint64_t now() const override { return 0; }
        bool runsTasksInCurrentSequence() const override { return false; }
        bool runOne() {
            std::function<void()> task;
            {
                // Held only while a task is taken. The task runs unlocked, because one that posts
                // back to this runner would block on the same mutex.
                std::lock_guard lock(mutex);
                if (tasks.empty()) return false;
                task = std::move(tasks.front());
                tasks.erase(tasks.begin());
            }
            task();
            return true;
        }
        std::mutex mutex;
        std::vector<std::function<void()>> tasks;
    };
    auto base = std::make_shared<ThreadRunner>();
    auto runner = EagerSerialRunner::over(base);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    int count = 0;  // touched only inside turns
    auto work = [&] {
        // fetch_add returns the earlier value, so anything but 0 means that another turn was
        // already inside.
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++count;
        inside.fetch_sub(1);
    };
    constexpr int kEach = 20000;
    std::atomic<bool> posting{true};
    std::thread worker([&] {
        while (posting.load() || base->runOne()) {
        }
    });
    std::thread poster([&] {
        for (int n = 0; n < kEach; ++n) runner->post(work);
    });
    int lent = 0;
    // Counts the accepted turns only, since a refused one never runs its work.
    for (int n = 0; n < kEach; ++n) lent += runner->runNowIfIdle(work) ? 1 : 0;
    poster.join();
    posting = false;
    worker.join();
    // Runs whatever is still queued on this thread, so the count is final before it is read.
    while (base->runOne()) {
    }
    EXPECT_FALSE(overlapped.load());
    // Each posted task runs once and each lent turn once: with 5 turns lent, the count is 20005. A
    // lost task would lower it.
    EXPECT_EQ(count, kEach + lent);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
