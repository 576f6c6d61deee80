#include "core/runtime/blocking_worker.hpp"

#include <gtest/gtest.h>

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
                if (ran.size() == 3) allRan.set_value();
            });
        }
        opened.set_value();
    }
    ASSERT_EQ(allRan.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::lock_guard guard(lock);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
