#include "core/runtime/deadline_timer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// Virtual time: the expiry lands exactly where the last arming put it, and
// re-arming later than the pending task reuses that task.
TEST(DeadlineTimer, ExpiresWhereTheLastArmingPutItAndReusesItsTask) {
    ManualTaskRunner runner;
    std::vector<std::uint64_t> expiries;
    DeadlineTimer timer(runner, [&] { expiries.push_back(runner.now()); });
    const auto start = runner.now();

    timer.arm(10s);
    runner.advance(4s);
    for (int i = 0; i < 100; ++i) timer.arm(10s);  // at start + 4 s: expiry start + 14 s
    EXPECT_EQ(runner.pendingTaskCount(), 1u);
    runner.advance(9'999ms);
    EXPECT_TRUE(expiries.empty());
    runner.advance(1ms);
    EXPECT_EQ(expiries, std::vector<std::uint64_t>{start + 14'000'000'000});
    EXPECT_FALSE(timer.isArmed());

    // Disarmed, the pending task comes due and does nothing; armed again
    // nearer than a pending task, the timer posts a nearer one.
    timer.arm(10s);
    timer.disarm();
    runner.advance(20s);
    EXPECT_EQ(expiries.size(), 1u);
    timer.arm(10s);
    runner.advance(1s);
    timer.arm(1s);
    runner.advance(1s);
    EXPECT_EQ(expiries.size(), 2u);
    runner.advance(20s);
    EXPECT_EQ(expiries.size(), 2u);
}

TEST(DeadlineTimer, CancelOrDestructionDropsThePendingTask) {
    ManualTaskRunner runner;
    int expired = 0;
    auto timer = std::make_unique<DeadlineTimer>(runner, [&] { ++expired; });
    timer->arm(1s);
    timer->cancel();
    EXPECT_EQ(runner.pendingTaskCount(), 0u);
    timer->arm(1s);
    timer.reset();
    EXPECT_EQ(runner.pendingTaskCount(), 0u);
    runner.advance(2s);
    EXPECT_EQ(expired, 0);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
