#include "core/runtime/manual_task_runner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

TEST(ManualTaskRunner, RunsDueTasksInTimeThenPostingOrder) {
    ManualTaskRunner runner(0);
    std::vector<std::string> log;
    runner.postDelayed(2s, [&] { log.push_back("2s@" + std::to_string(runner.now())); });
    runner.postDelayed(1s, [&] { log.push_back("1s-a"); });
    runner.postDelayed(1s, [&] {
        log.push_back("1s-b");
        runner.post([&] { log.push_back("posted-from-1s"); });
    });
    runner.post([&] { log.push_back("now"); });

    runner.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"now"}));
    runner.advance(1500ms);
    EXPECT_EQ(log, (std::vector<std::string>{"now", "1s-a", "1s-b", "posted-from-1s"}));
    EXPECT_EQ(runner.now(), 1'500'000'000u);
    runner.advance(500ms);
    EXPECT_EQ(log.back(), "2s@2000000000");
    EXPECT_EQ(runner.pendingTaskCount(), 0u);
}

TEST(ManualTaskRunner, CancelledTasksNeverRun) {
    ManualTaskRunner runner;
    bool ran = false;
    auto handle = runner.postDelayed(10s, [&] { ran = true; });
    EXPECT_EQ(runner.pendingTaskCount(), 1u);
    handle.cancel();
    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_EQ(runner.pendingTaskCount(), 0u);
    runner.advance(1min);
    EXPECT_FALSE(ran);
}

// A test drives the model from its own thread between tasks: that thread is
// the sequence before, during and after them; any other thread is off it.
TEST(ManualTaskRunner, TheDrivingThreadIsTheSequenceBeforeDuringAndAfterTasks) {
    ManualTaskRunner runner;
    const auto fromAnotherThread = [&] {
        bool on = true;
        std::thread([&] { on = runner.runsTasksInCurrentSequence(); }).join();
        return on;
    };
    EXPECT_TRUE(runner.runsTasksInCurrentSequence());
    EXPECT_FALSE(fromAnotherThread());
    bool inside = false;
    runner.postDelayed(1s, [&] { inside = runner.runsTasksInCurrentSequence(); });
    runner.runUntilIdle();
    EXPECT_TRUE(runner.runsTasksInCurrentSequence());
    runner.advance(1s);
    EXPECT_TRUE(inside);
    EXPECT_TRUE(runner.runsTasksInCurrentSequence());
    EXPECT_FALSE(fromAnotherThread());
}

// A thread that runs the runner takes it over from the one that made it.
TEST(ManualTaskRunner, TheThreadThatLastRanItDrivesIt) {
    ManualTaskRunner runner;
    bool inside = false;
    bool driverAfterwards = false;
    runner.post([&] { inside = runner.runsTasksInCurrentSequence(); });
    std::thread([&] {
        runner.runUntilIdle();
        driverAfterwards = runner.runsTasksInCurrentSequence();
    }).join();
    EXPECT_TRUE(inside);
    EXPECT_TRUE(driverAfterwards);
    EXPECT_FALSE(runner.runsTasksInCurrentSequence());
    runner.advance(1s);
    EXPECT_TRUE(runner.runsTasksInCurrentSequence());
}

// Another thread is not in the sequence while the runner's thread runs a task
// (a queue-only method called from an I/O thread must be caught).
TEST(ManualTaskRunner, AnotherThreadIsNotInTheSequenceWhileATaskRuns) {
    ManualTaskRunner runner;
    bool elsewhere = true;
    runner.post(
        [&] { std::thread([&] { elsewhere = runner.runsTasksInCurrentSequence(); }).join(); });
    runner.runUntilIdle();
    EXPECT_FALSE(elsewhere);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
