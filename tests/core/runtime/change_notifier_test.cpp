// A watch hears every change while it lives and none once its handle is gone,
// and ending a watch waits for a call into it that is running.
#include "core/runtime/change_notifier.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

TEST(ChangeNotifier, EachWatchHearsTheChangesOfItsLifeOnly) {
    auto notifier = std::make_unique<ChangeNotifier>();
    int first = 0;
    int second = 0;
    auto a = notifier->watch([&] { ++first; });
    notifier->notify();
    auto b = notifier->watch([&] { ++second; });
    notifier->notify();
    a.reset();
    notifier->notify();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 2);
    // A watch may outlive what it watched.
    notifier.reset();
    b.reset();
}

TEST(ChangeNotifier, EndingAWatchWaitsForItsRunningCall) {
    ChangeNotifier notifier;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> callDone{false};
    auto watch = notifier.watch([&, once = true]() mutable {
        if (!std::exchange(once, false)) return;
        entered.set_value();
        release.get_future().wait();
        callDone = true;
    });
    std::thread changer([&] { notifier.notify(); });
    entered.get_future().wait();
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        watch.reset();
        ended = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ended.load());
    release.set_value();
    ender.join();
    changer.join();
    EXPECT_TRUE(callDone.load());
    EXPECT_TRUE(ended.load());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
