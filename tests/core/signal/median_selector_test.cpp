#include "core/signal/median_selector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

double byPartition(std::vector<double> values, std::size_t rank) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                     values.end());
    return values[rank];
}

struct Population {
    const char* name;
    std::vector<double> values;
};

// Scores as the detector makes them: mostly small, a few near one, runs of
// exact zeros for silent stretches, and values that differ only in their
// last bits, so most of them share one bucket.
std::vector<Population> populations() {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<double> scores(5001);
    for (auto& v : scores) v = std::pow(unit(random), 6);
    std::vector<double> withSilence = scores;
    std::fill(withSilence.begin(), withSilence.begin() + 3000, 0.0);
    std::vector<double> close(999);
    for (std::size_t i = 0; i < close.size(); ++i) close[i] = std::nextafter(0.25, 1.0 * (i % 7));
    std::vector<double> signedZeros = {0.0, -0.0, 0.0, 1e-300, -0.0, 5e-324};
    return {{"scores", scores},
            {"mostly silence", withSilence},
            {"one bucket", close},
            {"all zero", std::vector<double>(100, 0.0)},
            {"signed zeros and denormals", signedZeros},
            {"one value", {0.5}},
            {"two values", {0.75, 0.25}}};
}

TEST(MedianSelector, PicksWhatAPartitionPicksAtEveryRankAskedFor) {
    MedianSelector selector;
    for (const auto& population : populations()) {
        const std::size_t n = population.values.size();
        for (std::size_t rank : {std::size_t{0}, n / 3, n / 2, n - 1}) {
            EXPECT_EQ(selector.select(population.values, rank),
                      byPartition(population.values, rank))
                << population.name << " rank " << rank;
        }
        EXPECT_EQ(selector.median(population.values), byPartition(population.values, n / 2))
            << population.name;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
