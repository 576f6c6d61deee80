/*
 * Compares the transform-based correlation with a plain dot product over the same window, on noise
 * from fixed seeds so that a failure repeats. One test checks all lags of a single size, another
 * reuses one correlator while sizes and references change, and a third runs a correlator on each
 * of four threads. The comparisons allow an absolute error of 1e-9.
 */
#include "core/signal/cross_correlator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

std::vector<float> randomSamples(std::size_t n, std::uint32_t seed, float scale = 1) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0, scale);
    std::vector<float> out(n);
    for (auto& s : out) s = normal(random);
    return out;
}

// Every lag of the transform against the direct sum: n = 2000, m = 160.
TEST(CrossCorrelator, MatchesTheDirectSumAtEveryLag) {
    const auto capture = randomSamples(2000, 1);
    const auto reference = randomSamples(160, 2, 0.3f);
    CrossCorrelator correlator;
    std::vector<double> out;
    correlator.correlate(capture, reference, out);
    // A lag counts where the whole reference fits inside the capture, so 2000 and 160 samples give
    // 1841 lags.
    ASSERT_EQ(out.size(), 2000u - 160u + 1u);
    for (std::size_t k = 0; k < out.size(); ++k) {
        const double direct =
            DirectCorrelation::dot(std::span(capture).subspan(k, reference.size()), reference);
        ASSERT_NEAR(out[k], direct, 1e-9) << k;
    }
}

TEST(CrossCorrelator, KeepsPlansPerSizeAndReference) {
    CrossCorrelator correlator;
    std::vector<double> out;
    const auto reference = randomSamples(50, 3);
    const auto other = randomSamples(50, 4);
    // Sizes that are not products of small primes, one lag, and a reference
    // that changes between calls of one size.
    for (std::size_t n : {50u, 97u, 1009u, 1009u, 4096u}) {
        // Both references hold 50 samples and the first returns after the other, so a result kept
        // by size or length alone would be wrong here.
        for (const auto* r : {&reference, &other, &reference}) {
            const auto capture = randomSamples(n, static_cast<std::uint32_t>(n));
            correlator.correlate(capture, *r, out);
            ASSERT_EQ(out.size(), n - 49);
            for (std::size_t k = 0; k < out.size(); k += 7) {
                ASSERT_NEAR(out[k], DirectCorrelation::dot(std::span(capture).subspan(k, 50), *r),
                            1e-9)
                    << n << " " << k;
            }
        }
    }
    // 1009 is prime and moves up to 1024, passing over 1014 = 2 * 3 * 13 * 13, while 97 can stop
    // at 98 = 2 * 7 * 7.
    EXPECT_EQ(CrossCorrelator::transformSize(1009), 1024u);
    EXPECT_EQ(CrossCorrelator::transformSize(48000), 48000u);
    EXPECT_EQ(CrossCorrelator::transformSize(97), 98u);
    EXPECT_EQ(CrossCorrelator::transformSize(1), 1u);
}

// Plans made on several threads at once go through the one planner lock.
TEST(CrossCorrelator, CorrelatorsOnSeveralThreadsPlanSafely) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            CrossCorrelator correlator;
            std::vector<double> out;
            // Starting at t and stepping by 4 gives the threads different capture lengths: thread
            // 1 takes 301, 305 and so on to 337.
            for (std::size_t n = 300 + static_cast<std::size_t>(t); n < 340; n += 4) {
                const auto capture = randomSamples(n, static_cast<std::uint32_t>(n));
                const auto reference = randomSamples(30, static_cast<std::uint32_t>(t));
                correlator.correlate(capture, reference, out);
                // The shortest capture still gives 300 - 30 + 1 = 271 lags, so out[5] exists.
                if (std::fabs(out[5] - DirectCorrelation::dot(std::span(capture).subspan(5, 30),
                                                              reference)) > 1e-9) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
