/*
 * Checks that posted jobs outlive the last outside reference to their worker. Both tests hold the
 * first job at a gate, drop the worker and then open or test the gate, so the owner's exit and the
 * unfinished work overlap by design. The second also checks that the static wait covers the
 * destruction of what a job captured.
 */
#include "core/runtime/blocking_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(BlockingWorker, RunsWorkInOrderOffTheCallersThreadAndFinishesWhatIsQueued) {
    std::mutex lock;
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    std::promise<void> allRan;
    std::promise<void> opened;
    {
        auto worker = std::make_shared<BlockingWorker>();
        // Held busy, so the owner lets go while the work is still queued.
        worker->post([gate = opened.get_future().share()] { gate.wait(); });
        for (int i = 0; i < 3; ++i) {
            worker->post([&, i] {
                std::lock_guard guard(lock);
                ran.push_back(i);
                threads.push_back(std::this_thread::get_id());
                // Signalled by the third job while it still holds the lock.
                if (ran.size() == 3) allRan.set_value();
            });
        }
        opened.set_value();
    }
    // The time limit turns a lost job into a failure instead of a hang.
    ASSERT_EQ(allRan.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Waits until the last job has left its guarded block, since the promise is set before that
    // job unlocks.
    std::lock_guard guard(lock);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

// What a job holds, telling when it is let go.
struct Held {
    explicit Held(std::atomic<bool>& flag) : released(flag) {}
    Held(const Held&) = delete;
    ~Held() { released.store(true); }
    std::atomic<bool>& released;
};

TEST(BlockingWorker, ALeavingProcessWaitsForAJobWhoseOwnersLetGoAndForWhatItHeld) {
    std::atomic<bool> released{false};
    std::promise<void> opened;
    {
        auto worker = std::make_shared<BlockingWorker>();
        // The captured object lives as long as the job's closure, so its flag is set when the
        // closure is destroyed, not when its body returns.
        worker->post([gate = opened.get_future().share(), held = std::make_shared<Held>(released)] {
            gate.wait();
        });
    }
    // The owner is gone and the job still runs: the bound runs out.
    EXPECT_FALSE(BlockingWorker::waitForJobsInFlight(std::chrono::milliseconds(50)));
    EXPECT_FALSE(released.load());
    opened.set_value();
    ASSERT_TRUE(BlockingWorker::waitForJobsInFlight(std::chrono::seconds(60)));
    EXPECT_TRUE(released.load()) << "the wait ended before the job let go of what it held";
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
