#include "hostkit/runtime/asio_main_actor.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(AsioMainActor, RunsPostedTasksInOrderOnTheRunningThread) {
    AsioMainActor actor;
    std::vector<int> order;
    EXPECT_FALSE(actor.runsTasksInCurrentSequence());
    actor.post([&] {
        EXPECT_TRUE(actor.runsTasksInCurrentSequence());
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

}  // namespace
}  // namespace quorvel
