/*
 * Checks, on a runner whose time is advanced by hand, that the map keeps one delayed task per
 * receiver and that cancelling or destroying it drops what still waits.
 */
#include "app/model/receiver_task_map.hpp"

#include <gtest/gtest.h>

#include "core/runtime/manual_task_runner.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

TEST(ReceiverTaskMap, OnlyTheLatestTaskOfAReceiverRuns) {
    ManualTaskRunner mainActor;
    ReceiverTaskMap tasks(mainActor);
    DeviceID a{Uuid::random()};
    DeviceID b{Uuid::random()};
    std::vector<std::string> ran;
    std::uint64_t first = tasks.schedule(a, 5s, [&] { ran.push_back("a1"); });
    // Replaces the task due at 5 s. That one would have run in the advance to 6 s; this one runs
    // in the next, which ends at 9 s.
    std::uint64_t second = tasks.schedule(a, 8s, [&] { ran.push_back("a2"); });
    tasks.schedule(b, 1s, [&] { ran.push_back("b"); });
    EXPECT_FALSE(tasks.isCurrent(a, first));
    EXPECT_TRUE(tasks.isCurrent(a, second));

    mainActor.advance(6s);
    EXPECT_EQ(ran, (std::vector<std::string>{"b"}));
    EXPECT_FALSE(tasks.contains(b));  // a finished task leaves the map
    mainActor.advance(3s);
    EXPECT_EQ(ran, (std::vector<std::string>{"b", "a2"}));
    EXPECT_TRUE(tasks.empty());
}

TEST(ReceiverTaskMap, CancelledAndDestroyedMapsRunNothing) {
    ManualTaskRunner mainActor;
    int runs = 0;
    {
        ReceiverTaskMap tasks(mainActor);
        tasks.schedule(DeviceID{Uuid::random()}, 1s, [&] { ++runs; });
        tasks.schedule(DeviceID{Uuid::random()}, 1s, [&] { ++runs; });
        tasks.cancelAll();
        // Scheduled after cancelAll, so only the map's destructor can stop it.
        tasks.schedule(DeviceID{Uuid::random()}, 2s, [&] { ++runs; });
    }
    mainActor.advance(5s);
    EXPECT_EQ(runs, 0);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
