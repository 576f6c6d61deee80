/*
 * Tests the geometry that places a window on a display. One function scores how far a window
 * belongs to a display, one shrinks and centres it inside an inset area, and one adds a cascade
 * offset to that fitted frame. All three return an empty optional for unusable input.
 */
#include "core/layout/focused_window_placement.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace FocusedWindowPlacement;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct ScoreCase {
    std::string name;
    PlacementRectangle window;
    PlacementRectangle display;
    std::optional<double> score;
};

TEST(FocusedWindowPlacementTest, ScoresShareOfAreaPlusTwoForTheCentre) {
    const PlacementRectangle display{0, 0, 1920, 1080};
    // The share is of the window's own area: at (1520, 780) the overlap is 400 x 300 of 800 x 600,
    // so 0.25. A display owns its near edge but not its far one, so a centre at x = 1920 scores
    // 0.5 on the left display and 2.5 on the right. Negative extents are normalised: 1360 - 800 =
    // 560 and 840 - 600 = 240 give the centred window again.
    const std::vector<ScoreCase> cases = {
        {"centred inside", {560, 240, 800, 600}, display, 3.0},
        {"a quarter on it, centre elsewhere", {1520, 780, 800, 600}, display, 0.25},
        {"centre just on the far edge is off", {1520, 240, 800, 600}, display, 0.5},
        {"centre on a second display", {1520, 240, 800, 600}, {1920, 0, 1280, 1080}, 2.5},
        {"disjoint", {2000, 0, 100, 100}, display, std::nullopt},
        {"touching at an edge", {1920, 0, 100, 100}, display, std::nullopt},
        {"touching at a corner", {1920, 1080, 100, 100}, display, std::nullopt},
        {"zero-width window", {10, 10, 0, 100}, display, std::nullopt},
        {"zero-height display", {10, 10, 100, 100}, {0, 0, 1920, 0}, std::nullopt},
        {"infinite origin", {inf, 0, 100, 100}, display, std::nullopt},
        {"NaN size", {0, 0, nan, 100}, display, std::nullopt},
        {"negative extent spans the other way", {1360, 840, -800, -600}, display, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(overlapScore(c.window, c.display), c.score);
    }
}

struct FitCase {
    std::string name;
    PlacementSize window;
    PlacementRectangle display;
    double inset;
    std::optional<PlacementRectangle> frame;
};

TEST(FocusedWindowPlacementTest, FitsIntoTheInsetDisplayWithoutEnlarging) {
    const PlacementRectangle display{0, 0, 2000, 1000};
    // 2000 less 32 on both sides leaves 1936 for the 3000-wide window; its height takes the same
    // factor.
    const double wideScale = 1936.0 / 3000.0;
    // The inset is the smaller of the margin and a quarter of the short side. On 100 x 80 that is
    // 20, leaving 60 x 40, so the square window becomes 40 x 40 at (30, 20).
    const std::vector<FitCase> cases = {
        {"fits as it is", {1000, 500}, display, 32, PlacementRectangle{500, 250, 1000, 500}},
        {"too wide shrinks",
         {3000, 1000},
         display,
         32,
         PlacementRectangle{32, 500 - 1000 * wideScale / 2, 1936, 1000 * wideScale}},
        {"small display insets a quarter of its short side",
         {1000, 1000},
         {0, 0, 100, 80},
         32,
         PlacementRectangle{30, 20, 40, 40}},
        {"zero margin uses the whole display",
         {4000, 2000},
         display,
         0,
         PlacementRectangle{0, 0, 2000, 1000}},
        {"negative margin", {100, 100}, display, -1, std::nullopt},
        {"infinite margin", {100, 100}, display, inf, std::nullopt},
        {"NaN margin", {100, 100}, display, nan, std::nullopt},
        {"zero window", {0, 100}, display, 32, std::nullopt},
        {"NaN window", {nan, 100}, display, 32, std::nullopt},
        {"unusable display", {100, 100}, {0, 0, 0, 100}, 32, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = fittedFrame(c.window, c.display, c.inset);
        ASSERT_EQ(frame.has_value(), c.frame.has_value());
        if (!frame) continue;
        EXPECT_DOUBLE_EQ(frame->x, c.frame->x);
        EXPECT_DOUBLE_EQ(frame->y, c.frame->y);
        EXPECT_DOUBLE_EQ(frame->width, c.frame->width);
        EXPECT_DOUBLE_EQ(frame->height, c.frame->height);
    }
}

TEST(FocusedWindowPlacementTest, CascadeRestartsEverySeventhWindowAndStaysInTheArea) {
    const PlacementRectangle display{1920, 0, 2000, 1000};
    const PlacementSize window{1000, 500};
    // Centred, x is 1920 + (2000 - 1000) / 2 = 2420. The offset is the index modulo 6 times the
    // step, so index 7 moves by 28 like index 1, and index 6 is back at the start.
    const auto first = placementFrame(window, display, 32, 0, 28);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (PlacementRectangle{2420, 250, 1000, 500}));
    EXPECT_EQ(placementFrame(window, display, 32, 1, 28),
              (PlacementRectangle{2448, 278, 1000, 500}));
    EXPECT_EQ(placementFrame(window, display, 32, 7, 28),
              placementFrame(window, display, 32, 1, 28));
    EXPECT_EQ(placementFrame(window, display, 32, 6, 28), first);

    // A window that fills the area never moves, whatever its index.
    for (std::int64_t index = 0; index < 12; ++index) {
        // Twice the 1936 x 936 area, so it shrinks to fill it exactly and no room is left for an
        // offset.
        const auto full = placementFrame({3872, 1872}, display, 32, index, 28);
        ASSERT_TRUE(full);
        EXPECT_DOUBLE_EQ(full->x, 1952);
        EXPECT_DOUBLE_EQ(full->y, 32);
    }
    // Near the far corner the offset stops at the area's right and bottom edges.
    const auto tall = placementFrame({1000, 930}, display, 32, 5, 28);
    ASSERT_TRUE(tall);
    // Each axis is clamped on its own. Index 5 asks for 140: x has room, but y would be 35 + 140 =
    // 175 and stops at 38.
    EXPECT_DOUBLE_EQ(tall->x, 2420 + 140);
    EXPECT_DOUBLE_EQ(tall->y, 1000 - 32 - 930);
}

TEST(FocusedWindowPlacementTest, CascadeRefusesNegativeOrNonFiniteSteps) {
    const PlacementRectangle display{0, 0, 2000, 1000};
    EXPECT_FALSE(placementFrame({100, 100}, display, 32, -1, 28));
    // A negative step is refused even at index 0, where it would move nothing; a step of zero is
    // valid.
    EXPECT_FALSE(placementFrame({100, 100}, display, 32, 0, -28));
    EXPECT_FALSE(placementFrame({100, 100}, display, 32, 0, nan));
    EXPECT_FALSE(placementFrame({100, 100}, display, -32, 0, 28));
    EXPECT_TRUE(placementFrame({100, 100}, display, 32, 0, 0));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
