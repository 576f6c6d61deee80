/*
 * Checks that QtMainActor queues tasks and runs them on the GUI thread in posting order, after
 * their delay and unless cancelled. Nothing runs until the test turns the event loop, so each test
 * posts first and then waits with runEventsUntil().
 */
#include "app/ui/qt_main_actor.hpp"

#include <gtest/gtest.h>

#include <QThread>
#include <thread>
#include <vector>

#include "tests/app/ui/qt_test_application.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::qtApplication;
using testing::runEventsUntil;

TEST(QtMainActor, RunsPostedTasksInOrderOnTheGuiThread) {
    qtApplication();
    QtMainActor actor;
    std::vector<int> order;
    bool onGuiThread = true;
    for (int i = 0; i < 5; ++i) {
        // The index is captured by value because the loop has ended by the time the tasks run.
        actor.post([&, i] {
            order.push_back(i);
            onGuiThread = onGuiThread && actor.runsTasksInCurrentSequence();
        });
    }
    EXPECT_TRUE(order.empty());  // never inline
    ASSERT_TRUE(runEventsUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(onGuiThread);
}

TEST(QtMainActor, DelayedTasksRunUnlessCancelled) {
    qtApplication();
    QtMainActor actor;
    bool cancelledRan = false;
    bool ran = false;
    auto handle = actor.postDelayed(std::chrono::milliseconds(1), [&] { cancelledRan = true; });
    handle.cancel();
    // Read before posting, so the measured span cannot come out shorter than the delay. The clock
    // counts nanoseconds: 3 ms is 3,000,000.
    const auto posted = actor.now();
    std::uint64_t ranAt = 0;
    // The longer delay makes this task the later one, so the cancelled 1 ms task would have been
    // due first. Dropping the returned handle must not cancel it.
    actor.postDelayed(std::chrono::milliseconds(3), [&] {
        ran = true;
        ranAt = actor.now();
    });
    ASSERT_TRUE(runEventsUntil([&] { return ran; }));
    EXPECT_FALSE(cancelledRan);
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_GE(ranAt - posted, 3'000'000u);  // a timer never fires early
}

TEST(QtMainActor, TasksPostedFromAnotherThreadRunOnTheGuiThread) {
    qtApplication();
    QtMainActor actor;
    bool ran = false;
    bool onGuiThread = false;
    std::thread worker([&] {
        EXPECT_FALSE(actor.runsTasksInCurrentSequence());
        actor.postDelayed(std::chrono::nanoseconds(1), [&] {
            onGuiThread = QThread::currentThread() == qtApplication().thread();
            ran = true;
        });
    });
    // The worker is gone before any event is handled, so the task cannot depend on the thread that
    // posted it.
    worker.join();
    ASSERT_TRUE(runEventsUntil([&] { return ran; }));
    EXPECT_TRUE(onGuiThread);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
