#include "core/signal/band_gain_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr double kRate = 48000;
constexpr std::size_t kMargin = 2400;

// One second of two tones, at 1 kHz and 3 kHz, faded in and out over 50 ms.
std::vector<float> twoTones(double gain1k = 1, double gain3k = 1) {
    std::vector<float> out(48000);
    for (std::size_t n = 0; n < out.size(); ++n) {
        const double t = static_cast<double>(n) / kRate;
        const double fade = std::min({1.0, t / 0.05, (1.0 - t) / 0.05});
        out[n] = static_cast<float>(fade * 0.25 *
                                    (gain1k * std::sin(2 * std::numbers::pi * 1000 * t) +
                                     gain3k * std::sin(2 * std::numbers::pi * 3000 * t)));
    }
    return out;
}

double largestDifference(std::span<const float> a, std::span<const float> b) {
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
    return worst;
}

TEST(BandGainFilter, ScalesEachRangeInPlaceWithoutDelay) {
    const double lift = std::pow(10.0, 4.0 / 20);
    const double cut = std::pow(10.0, -3.0 / 20);
    const BandGainFilter::Range ranges[] = {{500, 2000, lift}, {2000, 6000, cut}};
    const auto out = BandGainFilter::apply(twoTones(), kRate, ranges, kMargin);
    ASSERT_EQ(out.size(), 48000 + 2 * kMargin);
    // Sample for sample what the tones scaled by their ranges' gains are: no
    // shift in time, no change of shape.
    const auto expected = twoTones(lift, cut);
    EXPECT_LT(largestDifference(std::span(out).subspan(kMargin, expected.size()), expected), 2e-3);
    // The margins hold only a faint ring.
    EXPECT_LT(largestDifference(std::span(out).first(kMargin), std::vector<float>(kMargin)), 2e-3);
}

TEST(BandGainFilter, PassesWhatNoRangeCoversUnchanged) {
    const auto in = twoTones();
    const BandGainFilter::Range ranges[] = {{40, 160, 4}, {6000, 16000, 0.1}};
    for (const auto& used : {std::span<const BandGainFilter::Range>(),
                             std::span<const BandGainFilter::Range>(ranges)}) {
        const auto out = BandGainFilter::apply(in, kRate, used, 16);
        ASSERT_EQ(out.size(), in.size() + 32);
        EXPECT_LT(largestDifference(std::span(out).subspan(16, in.size()), in), 1e-3);
    }
    EXPECT_EQ(BandGainFilter::apply({}, kRate, ranges, 3), std::vector<float>(6));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
