// The rectangle a listener is looked for in.
#include "core/listener/listener_search_region_2d.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/listener/listener_acoustic_localization_error.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// A valid region has both spans from 0.25 to 20 m, ends included. The limit rows are exact in
// binary, since 1.25 - 1 is 0.25 and 10 - (-10) is 20, so rounding cannot blur them.
TEST(ListenerSearchRegion2D, SpansLieWithinAQuarterMetreAndTwentyMetres) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Row {
        const char* what;
        ListenerSearchRegion2D region;
        bool valid;
    };
    const Row rows[] = {
        {"a room", {-2, 3, 0, 4}, true},
        {"both spans at their floor", {0, 0.25, 1, 1.25}, true},
        {"both spans at their ceiling", {-10, 10, -10, 10}, true},
        {"too narrow", {0, 0.2, 0, 4}, false},
        {"too deep", {0, 4, 0, 20.5}, false},
        {"turned inside out", {3, -2, 0, 4}, false},
        {"a NaN bound", {0, 4, nan, 4}, false},
        {"an infinite bound", {0, infinity, 0, 4}, false},
        {"a point", {}, false},
    };
    for (const auto& row : rows) {
        bool refused = false;
        try {
            row.region.validate();
        } catch (const ListenerAcousticLocalizationError& error) {
            // Set only for the region's own case. Another case of the same error leaves it false,
            // and a row that should be refused then fails.
            refused =
                error.errorCase() == ListenerAcousticLocalizationErrorCase::invalidSearchRegion;
        }
        EXPECT_EQ(!refused, row.valid) << row.what;
    }
    const ListenerSearchRegion2D region{0, 4, 0, 3};
    // (0, 3) lies on the lowest x and the highest y, so points on the border count as inside.
    EXPECT_TRUE(region.contains({0, 3}));
    EXPECT_TRUE(region.contains({2, 1.5}));
    EXPECT_FALSE(region.contains({4.0001, 1}));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
