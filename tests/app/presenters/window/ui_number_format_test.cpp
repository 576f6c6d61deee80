/*
 * Pins the text forms of percentages, whole numbers and sizes with fixed input and output pairs.
 */
#include "app/presenters/window/ui_number_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(UINumberFormat, PercentagesRoundHalvesAwayFromZeroAndNeverCastNonFiniteValues) {
    struct Case {
        double value;
        const char* text;
    };
    // 0.125 is exact in binary, so 12.5 percent is a true tie and must give 13, where rounding to
    // even would give 12. 1e300 is finite but fits no integer type, so it takes the 0% path too.
    const Case cases[] = {
        {0.125, "13%"},
        {0.7049, "70%"},
        {0.85, "85%"},
        {0.6, "60%"},
        {0.0, "0%"},
        {1.0, "100%"},
        {-0.125, "-13%"},
        {std::nan(""), "0%"},
        {std::numeric_limits<double>::infinity(), "0%"},
        {-std::numeric_limits<double>::infinity(), "0%"},
        {1e300, "0%"},
    };
    for (const auto& c : cases) EXPECT_EQ(percentText(c.value), c.text) << c.value;
}

TEST(UINumberFormat, WholeNumbersAndSizesArePlainDecimalsWithoutGrouping) {
    EXPECT_EQ(integerText(2732), "2732");
    EXPECT_EQ(integerText(-4), "-4");
    EXPECT_EQ(sizeText(2732, 2048), "2732\u00D72048");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
