#include "core/support/bounds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The two range checks part only on infinities; both take their ends and -0.0.
TEST(Bounds, RangeChecksDifferOnlyOnInfinity) {
    struct Case {
        double value, lowest, highest;
        bool within, finiteWithin;
    };
    const Case cases[] = {
        {0.5, 0, 1, true, true},
        {0, 0, 1, true, true},
        {1, 0, 1, true, true},
        {-0.0, 0, 1, true, true},
        {std::nextafter(1.0, 2.0), 0, 1, false, false},
        {std::nextafter(0.0, -1.0), 0, 1, false, false},
        {kNaN, 0, 1, false, false},
        {kNaN, -kInfinity, kInfinity, false, false},
        {kInfinity, 0, 1, false, false},
        {kInfinity, 0, kInfinity, true, false},
        {-kInfinity, -kInfinity, 0, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(within(c.value, c.lowest, c.highest), c.within)
            << c.value << " in " << c.lowest << "..." << c.highest;
        EXPECT_EQ(finiteWithin(c.value, c.lowest, c.highest), c.finiteWithin)
            << c.value << " in " << c.lowest << "..." << c.highest;
    }
}

TEST(Bounds, WholeNumbersAreComparedWithoutRounding) {
    // 2^53 + 1 rounds to 2^53 as a double, which would pass an upper bound of 2^53.
    constexpr std::uint64_t twoTo53 = std::uint64_t{1} << 53;
    EXPECT_FALSE(within<std::uint64_t>(twoTo53 + 1, 0, twoTo53));
    EXPECT_TRUE(within<std::uint64_t>(twoTo53, 0, twoTo53));
    EXPECT_TRUE(within(-3, -3, 3));
    EXPECT_FALSE(within(4, -3, 3));
}

// The clamps part on infinities: one saturates, the other treats every
// non-finite value as no value at all.
TEST(Bounds, UnitClampsDifferOnlyOnInfinity) {
    struct Case {
        double value, unitClamped, finiteUnitClamped;
    };
    const Case cases[] = {
        {0.25, 0.25, 0.25}, {1.5, 1, 1},       {-0.5, 0, 0},       {0, 0, 0},
        {kNaN, 0, 0},       {kInfinity, 1, 0}, {-kInfinity, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unitClamped(c.value), c.unitClamped) << c.value;
        EXPECT_EQ(finiteUnitClamped(c.value), c.finiteUnitClamped) << c.value;
    }
    // A negative zero leaves the saturating clamp as a positive one.
    EXPECT_FALSE(std::signbit(unitClamped(-0.0)));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
