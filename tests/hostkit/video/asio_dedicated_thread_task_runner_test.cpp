// The encoder's queue: a serial runner on a named thread of its own, in
// posting order, with timers, ending cleanly wherever its last owner lets go.
#include "hostkit/video/asio_dedicated_thread_task_runner.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

TEST(AsioDedicatedThreadTaskRunner, RunsTasksInOrderOnItsNamedThread) {
    AsioDedicatedThreadTaskRunner runner("quorvel.encoder.extra");
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::promise<std::string> name;
    std::promise<void> done;
    for (int i = 0; i < 100; ++i) {
        runner.post([&, i] {
            std::lock_guard guard(lock);
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    }
    runner.post([&] {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name.set_value(buffer);
    });
    runner.postDelayed(20ms, [&] {
        EXPECT_TRUE(runner.runsTasksInCurrentSequence());
        done.set_value();
    });
    auto cancelled = runner.postDelayed(10ms, [] { ADD_FAILURE() << "a cancelled timer ran"; });
    cancelled.cancel();
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(name.get_future().get(), "quorvel.encoder") << "cut to the 15 bytes a name holds";
    EXPECT_FALSE(runner.runsTasksInCurrentSequence());
    std::lock_guard guard(lock);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(threads, std::vector<std::thread::id>(threads.size(), threads.front()));
}

TEST(AsioDedicatedThreadTaskRunner, EndsWhereverItsLastOwnerLetsGo) {
    // From inside one of its own tasks: the thread ends after that task.
    auto runner = std::make_shared<AsioDedicatedThreadTaskRunner>("quorvel.test");
    std::weak_ptr<AsioDedicatedThreadTaskRunner> weak = runner;
    std::promise<void> released;
    runner->post([owner = std::make_shared<std::shared_ptr<AsioDedicatedThreadTaskRunner>>(
                      std::move(runner)),
                  &released]() mutable {
        owner->reset();
        released.set_value();
    });
    ASSERT_EQ(released.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(weak.expired());

    // From another thread, with tasks still queued: it waits for the running
    // one (which the release lets go once the destruction began, as a rule)
    // and never waits for a timer.
    std::promise<void> started;
    std::promise<void> release;
    int ran = 0;
    {
        AsioDedicatedThreadTaskRunner busy("quorvel.test");
        busy.post([&] {
            started.set_value();
            release.get_future().wait();
            ++ran;
        });
        busy.post([&] { ++ran; });
        busy.postDelayed(1h, [&] { ++ran; });
        started.get_future().wait();
        std::thread releaser([&] {
            std::this_thread::sleep_for(20ms);
            release.set_value();
        });
        releaser.detach();
    }
    EXPECT_GE(ran, 1) << "the running task finished before the runner ended";
    EXPECT_LE(ran, 2) << "the hour's timer never ran";
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
