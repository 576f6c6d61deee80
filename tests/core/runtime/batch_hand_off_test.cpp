#include "core/runtime/batch_hand_off.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(BatchHandOff, AsksForADrainOnlyWhenIdleAndKeepsOrder) {
    BatchHandOff<int> handOff;
    std::vector<int> batch{99};
    EXPECT_FALSE(handOff.take(batch));
    EXPECT_TRUE(batch.empty());

    EXPECT_TRUE(handOff.push(1));
    EXPECT_FALSE(handOff.push(2));
    ASSERT_TRUE(handOff.take(batch));
    EXPECT_EQ(batch, (std::vector<int>{1, 2}));
    // Pushed while the drain runs: no new drain, the running one takes it.
    EXPECT_FALSE(handOff.push(3));
    ASSERT_TRUE(handOff.take(batch));
    EXPECT_EQ(batch, (std::vector<int>{3}));
    EXPECT_FALSE(handOff.take(batch));
    // The drain is over: the next push asks for one.
    EXPECT_TRUE(handOff.push(4));
}

TEST(BatchHandOff, AClaimedTurnExcludesDrainsAndHandsOverWhatCameMeanwhile) {
    BatchHandOff<int> handOff;
    std::vector<int> batch;
    ASSERT_TRUE(handOff.claimIfIdle());
    EXPECT_FALSE(handOff.claimIfIdle());
    // Nothing came: the turn simply ends.
    EXPECT_FALSE(handOff.release());
    EXPECT_TRUE(handOff.push(1));
    // Waiting or draining: no claim.
    EXPECT_FALSE(handOff.claimIfIdle());
    ASSERT_TRUE(handOff.take(batch));
    EXPECT_FALSE(handOff.claimIfIdle());
    EXPECT_FALSE(handOff.take(batch));

    ASSERT_TRUE(handOff.claimIfIdle());
    EXPECT_FALSE(handOff.push(2));   // the claimed turn holds off a drain
    EXPECT_TRUE(handOff.release());  // ... and passes it on
    EXPECT_FALSE(handOff.push(3));
    ASSERT_TRUE(handOff.take(batch));
    EXPECT_EQ(batch, (std::vector<int>{2, 3}));
    EXPECT_FALSE(handOff.take(batch));
    EXPECT_TRUE(handOff.claimIfIdle());
}

// Producers racing a consumer: every item is taken once, each producer's in
// its order, and a drain is asked for exactly when none runs.
TEST(BatchHandOff, RacingProducersLoseNothing) {
    BatchHandOff<std::pair<int, int>> handOff;
    constexpr int kItems = 20000;
    std::atomic<int> drainsAsked{0};
    std::atomic<bool> stop{false};
    std::vector<std::pair<int, int>> seen;
    std::thread consumer([&] {
        std::vector<std::pair<int, int>> batch;
        int drainsRun = 0;
        while (!stop.load() || drainsRun < drainsAsked.load()) {
            if (drainsRun == drainsAsked.load()) {
                std::this_thread::yield();
                continue;
            }
            ++drainsRun;
            while (handOff.take(batch)) seen.insert(seen.end(), batch.begin(), batch.end());
        }
    });
    auto produce = [&](int producer) {
        for (int n = 0; n < kItems; ++n) {
            if (handOff.push({producer, n})) drainsAsked.fetch_add(1);
        }
    };
    std::thread second(produce, 1);
    produce(0);
    second.join();
    stop.store(true);
    consumer.join();
    ASSERT_EQ(seen.size(), 2u * kItems);
    int next[2] = {0, 0};
    for (const auto& [producer, n] : seen) ASSERT_EQ(n, next[producer]++);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
