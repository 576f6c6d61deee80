/*
 * Checks what a pause, the automatic-reconnect switch and a stop each clear in the reconnect
 * bookkeeping, and what they leave. Pending callbacks append a word to a shared list, so advancing
 * the manual runner shows which timers survived. Nothing fires until a test advances that runner.
 */
#include "app/model/reconnect/reconnect_bookkeeping.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// One receiver with a pending reconnect, a count, the attempt under way and a
// connection timer; another with only a timer.
struct BookkeepingHarness {
    // Comes first because the publisher and the bookkeeping are built from it, in declaration
    // order.
    ManualTaskRunner mainActor;
    HostStatePublisher publisher{mainActor};
    ReconnectBookkeeping book{mainActor, publisher};
    DeviceID first{Uuid::random()};
    DeviceID second{Uuid::random()};
    std::vector<std::string> fired;

    BookkeepingHarness() {
        book.reconnectDelays().schedule(first, 1s, [this] { fired.push_back("reconnect"); });
        // Noted twice, so a count that is kept reads 2 and a cleared one reads 0.
        book.noteReconnectScheduled(first);
        book.noteReconnectScheduled(first);
        book.setActiveAttempt(first);
        book.activeConnectionTimers().schedule(first, 1h, [this] { fired.push_back("timeout 1"); });
        book.activeConnectionTimers().schedule(second, 1h,
                                               [this] { fired.push_back("timeout 2"); });
    }
};

TEST(ReconnectBookkeeping, APauseEndsTheReceiversReconnectButNotItsConnection) {
    BookkeepingHarness h;
    h.book.suppress(h.first);
    EXPECT_TRUE(h.book.isSuppressed(h.first));
    EXPECT_EQ(h.book.attemptCount(h.first), 0);
    EXPECT_FALSE(h.book.activeAttempt());
    // Two hours is past both the 1 s reconnect and the 1 h timers, so a missing "reconnect" was
    // cancelled, not merely early.
    h.mainActor.advance(2h);
    EXPECT_EQ(h.fired, (std::vector<std::string>{"timeout 1", "timeout 2"}));
}

TEST(ReconnectBookkeeping, TheSwitchOffKeepsTheCountsAndOnAllowsEveryPausedReceiver) {
    BookkeepingHarness h;
    h.book.suppress(h.second);
    h.book.automaticReconnectEnabledChanged(false);
    EXPECT_EQ(h.book.attemptCount(h.first), 2);
    EXPECT_FALSE(h.book.activeAttempt());
    EXPECT_TRUE(h.book.isSuppressed(h.second));
    h.book.automaticReconnectEnabledChanged(true);
    EXPECT_FALSE(h.book.isSuppressed(h.second));
    // Past the 1 s reconnect but short of the 1 h timers: switching on again does not bring the
    // dropped reconnect back.
    h.mainActor.advance(2s);
    EXPECT_TRUE(h.fired.empty());
}

TEST(ReconnectBookkeeping, AStopClearsEveryTimerAndCountButKeepsTheUsersPauses) {
    BookkeepingHarness h;
    h.book.suppress(h.second);
    h.book.clearForStop();
    EXPECT_EQ(h.book.attemptCount(h.first), 0);
    EXPECT_FALSE(h.book.activeAttempt());
    EXPECT_TRUE(h.book.isSuppressed(h.second));
    h.mainActor.advance(2h);
    EXPECT_TRUE(h.fired.empty());
}

TEST(ReconnectBookkeeping, CountsStopAtTheirLimit) {
    BookkeepingHarness h;
    for (int i = 0; i < 1200; ++i) h.book.noteReconnectScheduled(h.second);
    EXPECT_EQ(h.book.attemptCount(h.second), ReconnectBookkeeping::maximumAttemptCount);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
