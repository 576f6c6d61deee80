#include "transport/runtime/serial_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "transport/runtime/io_runtime.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

class SerialQueueTurnsTest : public testing::TestWithParam<SerialQueueTurns> {};

INSTANTIATE_TEST_SUITE_P(BothTurns, SerialQueueTurnsTest,
                         testing::Values(SerialQueueTurns::anyThread,
                                         SerialQueueTurns::postingThread),
                         [](const testing::TestParamInfo<SerialQueueTurns>& info) {
                             return info.param == SerialQueueTurns::anyThread ? "anyThread"
                                                                              : "postingThread";
                         });

TEST_P(SerialQueueTurnsTest, RunsTasksOneAtATimeInPostingOrderAcrossPoolThreads) {
    IoRuntime runtime(4);
    auto queue = runtime.makeQueue("app.quorvel.test", GetParam());
    constexpr int kPosters = 4;
    constexpr int kPerPoster = 2000;
    std::vector<std::vector<int>> seen(kPosters);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::promise<void> done;
    std::atomic<int> remaining{kPosters * kPerPoster};

    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            auto run = [&, p](int i) {
                if (inside.fetch_add(1) != 0) overlapped = true;
                EXPECT_TRUE(queue->runsTasksInCurrentSequence());
                seen[p].push_back(i);
                inside.fetch_sub(1);
                if (remaining.fetch_sub(1) == 1) done.set_value();
            };
            // Tasks as std::function and tasks of their own type, even one
            // that cannot be copied, keep one order.
            for (int i = 0; i < kPerPoster; ++i) {
                if (i % 2 == 0) {
                    queue->post([run, i] { run(i); });
                } else {
                    queue->postTask([run, i = std::make_unique<int>(i)] { run(*i); });
                }
            }
        });
    }
    for (auto& poster : posters) poster.join();
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(overlapped);
    for (const auto& order : seen) {
        ASSERT_EQ(order.size(), static_cast<std::size_t>(kPerPoster));
        for (int i = 0; i < kPerPoster; ++i) EXPECT_EQ(order[i], i);
    }
    EXPECT_FALSE(queue->runsTasksInCurrentSequence());
    EXPECT_EQ(queue->label(), "app.quorvel.test");
}

TEST_P(SerialQueueTurnsTest, DelayedTasksRunOnTheQueueUnlessCancelled) {
    IoRuntime runtime(2);
    auto queue = runtime.makeQueue("app.quorvel.test.delayed", GetParam());
    std::atomic<bool> cancelledRan{false};
    std::promise<bool> marker;
    auto start = queue->now();

    auto handle = queue->postDelayed(5ms, [&] { cancelledRan = true; });
    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    queue->postDelayed(20ms, [&] {
        EXPECT_GE(queue->now() - start, 20'000'000u);
        marker.set_value(queue->runsTasksInCurrentSequence());
    });
    auto future = marker.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(future.get());
    EXPECT_FALSE(cancelledRan);
}

// A task posted by a pool thread to a postingThread queue, its own or
// another, waits for the posting task to return and then runs on that same
// thread: no second thread is woken, so a chain of short hops stays on one
// core. Each posting task lingers a little after it posts, which is when a
// woken thread would take the task. That no task starts before its poster
// returns holds every round; which thread then takes it is the scheduler's
// call, and a pool thread that happens to be awake looking for work at that
// instant may take it, so the thread is checked over many rounds.
TEST(SerialQueue, PostingThreadTurnsStayOnThePostingPoolThread) {
    IoRuntime runtime(2);
    auto first = runtime.makeQueue("app.quorvel.test.first", SerialQueueTurns::postingThread);
    auto second = runtime.makeQueue("app.quorvel.test.second", SerialQueueTurns::postingThread);
    std::atomic<bool> posterRunning{false};
    std::atomic<bool> startedEarly{false};
    auto postAndLinger = [&](SerialQueue& queue, std::function<void()> task) {
        posterRunning = true;
        queue.post([&, task = std::move(task)] {
            if (posterRunning) startedEarly = true;
            task();
        });
        std::this_thread::sleep_for(5ms);
        posterRunning = false;
    };
    int stayed = 0;
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        std::thread::id posting, again, across;
        std::promise<void> done;
        first->post([&] {
            posting = std::this_thread::get_id();
            postAndLinger(*first, [&] {
                EXPECT_TRUE(first->runsTasksInCurrentSequence());
                again = std::this_thread::get_id();
                postAndLinger(*second, [&] {
                    across = std::this_thread::get_id();
                    done.set_value();
                });
            });
        });
        ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
        EXPECT_FALSE(startedEarly) << "round " << round;
        if (again == posting && across == posting) ++stayed;
    }
    EXPECT_GE(stayed, kRounds / 2) << "the chains left their posting thread";
}

TEST(SerialQueue, StoppedRuntimeDropsPendingWork) {
    auto runtime = std::make_unique<IoRuntime>(1);
    auto queue = runtime->makeQueue("app.quorvel.test.stop");
    std::atomic<bool> ran{false};
    queue->postDelayed(1h, [&] { ran = true; });
    // Queues never outlive their runtime.
    queue.reset();
    runtime.reset();
    EXPECT_FALSE(ran);
}

TEST(SerialQueue, CancellingADelayedTaskReleasesItAtOnce) {
    IoRuntime runtime(2);
    auto queue = runtime.makeQueue("app.quorvel.test");
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    bool ran = false;
    auto handle = queue->postDelayed(1h, [held = std::move(held), &ran] { ran = true; });
    ASSERT_FALSE(watch.expired());
    handle.cancel();
    // Waits for the strand to drop the timer; an hour-long delay must not keep it.
    for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quorvel
