#include "hostkit/runtime/asio_main_actor.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

TEST(AsioMainActor, RunsPostedTasksInOrderOnTheRunningThread) {
    AsioMainActor actor;
    std::vector<int> order;
    actor.post([&] {
        order.push_back(1);
        actor.post([&] {
            order.push_back(3);
            actor.quit();
        });
    });
    actor.post([&] { order.push_back(2); });
    actor.run();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// The host builds and starts the model on the main thread before run() and
// tears it down after: that thread is the actor's sequence throughout, and a
// thread of its own is never on it, not even while a task runs.
TEST(AsioMainActor, TheThreadThatMadeAndRunsItIsItsSequenceBeforeDuringAndAfterRun) {
    AsioMainActor actor;
    const auto fromAnotherThread = [&] {
        bool on = true;
        std::thread([&] { on = actor.runsTasksInCurrentSequence(); }).join();
        return on;
    };
    EXPECT_TRUE(actor.runsTasksInCurrentSequence());
    EXPECT_FALSE(fromAnotherThread());
    bool insideTask = false;
    bool elsewhereDuringTask = true;
    actor.post([&] {
        insideTask = actor.runsTasksInCurrentSequence();
        elsewhereDuringTask = fromAnotherThread();
        actor.quit();
    });
    actor.run();
    EXPECT_TRUE(insideTask);
    EXPECT_FALSE(elsewhereDuringTask);
    EXPECT_TRUE(actor.runsTasksInCurrentSequence());
    EXPECT_FALSE(fromAnotherThread());
}

// An actor made on one thread and run on another belongs to the running one.
TEST(AsioMainActor, AThreadThatRunsItTakesItOver) {
    AsioMainActor actor;
    std::promise<bool> runnerInside;
    std::promise<void> asked;
    actor.post([&] {
        runnerInside.set_value(actor.runsTasksInCurrentSequence());
        asked.get_future().wait();
        actor.quit();
    });
    std::thread runner([&] { actor.run(); });
    EXPECT_TRUE(runnerInside.get_future().get());
    EXPECT_FALSE(actor.runsTasksInCurrentSequence());
    asked.set_value();
    runner.join();
}

TEST(AsioMainActor, DelayedTasksRunByDueTimeAndCancelledOnesNever) {
    AsioMainActor actor;
    std::vector<int> order;
    auto cancelled = actor.postDelayed(1ms, [&] { order.push_back(99); });
    cancelled.cancel();
    // Posted first but due well after the next one, even when a loaded
    // machine stalls this thread between the two posts.
    actor.postDelayed(300ms, [&] {
        order.push_back(2);
        actor.quit();
    });
    std::uint64_t postedAt = actor.now();
    std::uint64_t ranAt = 0;
    actor.postDelayed(1ms, [&] {
        ranAt = actor.now();
        order.push_back(1);
    });
    actor.run();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_GE(ranAt - postedAt, 1'000'000u);  // never early
}

TEST(AsioMainActor, AcceptsPostsFromOtherThreads) {
    AsioMainActor actor;
    int value = 0;
    std::thread other([&] {
        actor.post([&] {
            value = 7;
            actor.quit();
        });
    });
    actor.run();
    other.join();
    EXPECT_EQ(value, 7);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
