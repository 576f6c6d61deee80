#include "transport/runtime/serial_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "transport/runtime/io_runtime.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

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

// A task posted from a lane's thread to a postingThread queue of the same
// lane, its own or another, waits for the posting task to return and then
// runs on that same thread: nothing else is woken, so a chain of short hops
// stays on one core. Each posting task lingers a little after it posts,
// which is when a woken thread would take the task.
TEST(SerialQueue, PostingThreadTurnsStayOnThePostingLaneThread) {
    IoRuntime runtime(2);
    auto first = runtime.makeQueue("app.quorvel.test.first", SerialQueueTurns::postingThread);
    auto second = runtime.makeQueue("app.quorvel.test.second", SerialQueueTurns::postingThread,
                                    first->context());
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
    constexpr int kRounds = 5;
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
        EXPECT_EQ(again, posting) << "round " << round;
        EXPECT_EQ(across, posting) << "round " << round;
    }
}

// The thread that runs a task posted to `queue`, at once or after a delay.
std::thread::id threadOf(SerialQueue& queue, bool delayed) {
    std::promise<std::thread::id> ran;
    auto task = [&] { ran.set_value(std::this_thread::get_id()); };
    if (delayed) {
        queue.postDelayed(1ms, task);
    } else {
        queue.post(task);
    }
    auto future = ran.get_future();
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
}

// PostingThread queues are dealt to the lanes in turn, each lane one thread
// of its own; a queue's tasks and its timers always run on its lane's thread,
// and a queue made on a lane's context shares that lane. AnyThread queues
// stay on the pool, which the runtime's context is.
TEST(SerialQueue, PostingThreadQueuesAreSpreadOverTheLanesAndKeepToTheirLaneThread) {
    constexpr std::size_t kLanes = 3;
    IoRuntime runtime(kLanes);
    ASSERT_EQ(runtime.laneCount(), kLanes);
    std::vector<std::shared_ptr<SerialQueue>> queues;
    for (std::size_t i = 0; i < 2 * kLanes; ++i) {
        queues.push_back(
            runtime.makeQueue("app.quorvel.test.lane", SerialQueueTurns::postingThread));
    }
    std::vector<std::thread::id> threads;
    for (std::size_t i = 0; i < queues.size(); ++i) {
        threads.push_back(threadOf(*queues[i], false));
        EXPECT_EQ(threadOf(*queues[i], true), threads[i]) << "queue " << i;
        EXPECT_EQ(threadOf(*queues[i], false), threads[i]) << "queue " << i;
    }
    for (std::size_t i = 0; i < queues.size(); ++i) {
        const auto lane = i % kLanes;
        EXPECT_EQ(&queues[i]->context(), &queues[lane]->context()) << "queue " << i;
        EXPECT_EQ(threads[i], threads[lane]) << "queue " << i;
        EXPECT_NE(&queues[i]->context(), &runtime.context()) << "queue " << i;
        for (std::size_t other = 0; other < lane; ++other) {
            EXPECT_NE(threads[lane], threads[other]) << "lanes " << lane << " and " << other;
        }
    }
    auto beside = runtime.makeQueue("app.quorvel.test.beside", SerialQueueTurns::postingThread,
                                    queues[1]->context());
    EXPECT_EQ(threadOf(*beside, false), threads[1]);

    auto media = runtime.makeQueue("app.quorvel.test.media");
    EXPECT_EQ(&media->context(), &runtime.context());
    EXPECT_EQ(media->turns(), SerialQueueTurns::anyThread);
    const auto mediaThread = threadOf(*media, false);
    for (const auto& thread : threads) EXPECT_NE(mediaThread, thread);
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

// A task left queued as the runtime ends may own a queue of another of its
// contexts (a pool task holding a connection whose queue is on a lane);
// dropping it must not reach a context already destroyed.
TEST(SerialQueue, PendingWorkOwningAQueueOfAnotherContextIsDroppedSafely) {
    const std::pair<SerialQueueTurns, SerialQueueTurns> cases[] = {
        {SerialQueueTurns::anyThread, SerialQueueTurns::postingThread},
        {SerialQueueTurns::postingThread, SerialQueueTurns::anyThread},
        {SerialQueueTurns::postingThread, SerialQueueTurns::postingThread},
    };
    for (const auto& [holderTurns, ownedTurns] : cases) {
        auto runtime = std::make_unique<IoRuntime>(2);
        runtime->stop();
        auto holder = runtime->makeQueue("app.quorvel.test.holder", holderTurns);
        auto owned = runtime->makeQueue("app.quorvel.test.owned", ownedTurns);
        std::weak_ptr<SerialQueue> watch = owned;
        holder->post([owned = std::move(owned)] {});
        holder.reset();
        runtime.reset();
        EXPECT_TRUE(watch.expired());
    }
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

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
