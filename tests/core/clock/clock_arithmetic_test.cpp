/*
 * Pins the numeric rules of three clock helpers with literal inputs and exact results. The values
 * sit on the edges that matter for 64-bit nanosecond times: counts of one, two and more,
 * differences wider than a signed integer, and sums that leave the unsigned range. Each case is
 * independent and shares only the constant for the largest time.
 */
#include "core/clock/clock_arithmetic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ClockMedian, OddAndEvenCounts) {
    EXPECT_EQ(median(std::vector<double>{3, 4}), 3.5);
    EXPECT_EQ(median(std::vector<double>{1, 9, 2}), 2.0);
    EXPECT_EQ(median(std::vector<double>{7}), 7.0);
    EXPECT_EQ(median(std::vector<double>{4, -1, 10, 2}), 3.0);
}

TEST(ClockSignedDifference, NeverPassesThroughSignedIntegers) {
    EXPECT_EQ(signedDifference(10, 3), 7.0);
    EXPECT_EQ(signedDifference(3, 10), -7.0);
    // The largest time is 2^64 - 1, which a double cannot hold; it rounds to 2^64, hence the
    // expected 18446744073709551616.
    EXPECT_EQ(signedDifference(kMax, 0), 18446744073709551616.0);
    EXPECT_EQ(signedDifference(0, kMax), -18446744073709551616.0);
}

TEST(ClockOffsetTime, RoundsHalfAwayFromZeroAndRefusesOverflow) {
    struct Row {
        std::uint64_t base;
        double delta;
        std::optional<std::uint64_t> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The delta is rounded before it is added: 5 with -5.4 becomes 5 - 5 = 0, while -5.5 rounds to
    // -6 and would go below zero.
    const Row rows[] = {
        {100, 0.5, 101},
        {100, -0.5, 99},
        {100, 0.49, 100},
        {100, -1.5, 98},
        {100, 2.5, 103},
        {5, -5.0, 0},
        {5, -5.4, 0},
        {5, -5.5, std::nullopt},
        {5, -6.0, std::nullopt},
        {kMax, 0.4, kMax},
        {kMax, 0.5, std::nullopt},
        {kMax - 10, 10.0, kMax},
        {kMax - 10, 11.0, std::nullopt},
        {0, 18446744073709551616.0, std::nullopt},
        {kMax, -18446744073709551616.0, std::nullopt},
        {0, 1e300, std::nullopt},
        {100, nan, std::nullopt},
        {100, inf, std::nullopt},
        {100, -inf, std::nullopt},
        {0, -0.0, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(offsetTime(row.base, row.delta), row.expected) << row.base << " by " << row.delta;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
