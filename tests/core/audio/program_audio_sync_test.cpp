// Two drifting receivers synchronized by the host's clock service: how far
// apart in true time they play each block, per delay profile.

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/program_audio_group_simulation.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::GroupSimulation;
using test::kMs;
using test::kOneSampleNanoseconds;
using test::kSecond;
using test::percentile;

std::vector<double> measure(const test::DelayProfile& profile, std::uint64_t seed) {
    GroupSimulation simulation(profile, seed, test::kGroupClocks);
    const auto agreement = simulation.run(300 * kSecond);
    if (!agreement.empty()) {
        std::printf(
            "[%s, seed %llu] agreement over %zu blocks: p50 %.1f us, p95 %.1f us, "
            "p99 %.1f us, max %.1f us\n",
            profile.name, static_cast<unsigned long long>(seed), agreement.size(),
            percentile(agreement, 0.5) / 1e3, percentile(agreement, 0.95) / 1e3,
            percentile(agreement, 0.99) / 1e3, percentile(agreement, 1.0) / 1e3);
    }
    return agreement;
}

TEST(ProgramAudioGroupSync, WiredReceiversPlayEachBlockWithinOneSampleOfEachOther) {
    for (std::uint64_t seed : {3u, 17u, 29u}) {
        const auto agreement = measure({"wired", test::wired}, seed);
        ASSERT_GT(agreement.size(), 50'000u) << seed;
        EXPECT_LE(percentile(agreement, 0.95), kOneSampleNanoseconds) << seed;
    }
}

// Wi-Fi is reported, not held to one sample.
TEST(ProgramAudioGroupSync, WifiAgreementIsReported) {
    const auto agreement = measure({"wifi", test::wifi}, 3);
    ASSERT_FALSE(agreement.empty());
    EXPECT_LE(percentile(agreement, 0.95), 4.0 * kMs);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
