/*
 * Exercises a layout of display nodes around one primary display: attaching, moving, removing,
 * validating, shifting out of the way and finding the display under a point. The tests start from
 * a 1512 x 982 primary, add nodes with attach or by pushing them straight into the public list,
 * and compare origins or the error case. Pushing skips the checks of attach, which is how faulty
 * layouts reach validate and shiftToAvoidOverlap. Attach itself does not look for overlaps, so
 * validate has to follow it. Coordinates are 64-bit and stop at the limits, and several expected
 * values depend on that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/display/display_layout.hpp"
#include "tests/core/display/display_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = DisplayLayoutErrorCase;
using test::device;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Kept far from the small numbers passed to device for the other nodes, so the IDs do not collide
// by accident.
const DeviceID kHost = device(0xF0);

std::optional<Case> failureOf(const std::function<void()>& check) {
    return test::failureOf<DisplayLayoutError>(check);
}

// Without a displayID a node has no system display, and such nodes do not count as duplicates of
// each other.
DisplayNode node(std::uint8_t n, DisplaySize size, DisplayPoint origin = {0, 0},
                 std::optional<std::uint32_t> displayID = std::nullopt) {
    return DisplayNode{device(n), displayID, "display " + std::to_string(n), origin, size, false};
}

// The origin {300, 400} and the false flag are deliberately not what a primary has: withPrimary
// must replace them with {0, 0} and true, and keep the rest.
DisplayLayout macBook() {
    return DisplayLayout::withPrimary(
        DisplayNode{kHost, 1, "Built-in", {300, 400}, {1512, 982}, false});
}

TEST(DisplayLayout, PrimaryStandsAtTheOriginAndStaysThere) {
    DisplayLayout layout = macBook();
    ASSERT_EQ(layout.displays.size(), 1u);
    EXPECT_TRUE(layout.displays[0].isPrimary);
    EXPECT_EQ(layout.displays[0].origin, (DisplayPoint{0, 0}));
    EXPECT_EQ(layout.displays[0].size, (DisplaySize{1512, 982}));
    EXPECT_EQ(layout.displays[0].displayID, 1u);

    // Moving the primary is ignored without an error, while removing it is refused. An unknown ID
    // is an error for both calls.
    layout.moveDisplay(kHost, {50, 50});
    EXPECT_EQ(layout.displays[0].origin, (DisplayPoint{0, 0}));
    EXPECT_EQ(failureOf([&] { layout.moveDisplay(device(7), {1, 1}); }), Case::unknownDisplay);
    EXPECT_EQ(failureOf([&] { layout.removeDisplay(kHost); }), Case::primaryDisplayCannotBeRemoved);
    EXPECT_EQ(failureOf([&] { layout.removeDisplay(device(7)); }), Case::unknownDisplay);
    // Compared with a fresh layout, this shows that neither the ignored move nor the refused calls
    // left a trace.
    EXPECT_EQ(layout, macBook());
}

TEST(DisplayLayout, AttachPlacesBesideTheAnchor) {
    struct Row {
        const char* what;
        DisplayEdge edge;
        std::int64_t spacing;
        double alignment;
        DisplaySize size;
        DisplayPoint expected;
    };
    // Along the shared edge the offset is the size difference times the alignment, which is held
    // between 0 and 1. Rounding goes toward zero on both sides: -8.5 becomes -8 and 8.5 becomes 8.
    // For the row below, x = (1512 - 1366) * 1 = 146 and y = 982 + 5 = 987. On the left, spacing
    // is subtracted together with the node's own width: 0 - 10 - 1366 = -1376.
    const Row rows[] = {
        {"centred right: (982 - 1000) * 0.5", DisplayEdge::right, 0, 0.5, {1366, 1000}, {1512, -9}},
        {"-17 * 0.5 truncates to -8", DisplayEdge::right, 0, 0.5, {1366, 999}, {1512, -8}},
        {"+17 * 0.5 truncates to 8", DisplayEdge::right, 0, 0.5, {1366, 965}, {1512, 8}},
        {"left with spacing", DisplayEdge::left, 10, 0.5, {1366, 1000}, {-1376, -9}},
        {"alignment 2 acts as 1", DisplayEdge::left, 0, 2.0, {1366, 1000}, {-1366, -18}},
        {"alignment -1 acts as 0", DisplayEdge::right, 0, -1.0, {1366, 1000}, {1512, 0}},
        {"NaN alignment acts as 0", DisplayEdge::right, 0, kNaN, {1366, 1000}, {1512, 0}},
        {"above, centred", DisplayEdge::above, 0, 0.5, {1366, 1024}, {73, -1024}},
        {"below, right sides lined up", DisplayEdge::below, 5, 1.0, {1366, 1024}, {146, 987}},
        {"negative spacing overlaps", DisplayEdge::below, -2, 0.0, {100, 100}, {0, 980}},
    };
    for (const auto& row : rows) {
        DisplayLayout layout = macBook();
        // The origin {5, 5} given to the node must be overwritten, whereas its size and system
        // display number must survive.
        layout.attach(node(1, row.size, {5, 5}, 77), kHost, row.edge, row.spacing, row.alignment);
        ASSERT_EQ(layout.displays.size(), 2u) << row.what;
        const DisplayNode& attached = layout.displays[1];
        EXPECT_EQ(attached.origin, row.expected) << row.what;
        EXPECT_EQ(attached.size, row.size) << row.what;
        EXPECT_EQ(attached.displayID, 77u) << row.what;
        EXPECT_FALSE(attached.isPrimary) << row.what;
    }
}

TEST(DisplayLayout, AttachRefusalsComeInOrderAndChangeNothing) {
    DisplayLayout full = macBook();
    // Each node is attached to the one before it, which makes a chain to the right. The first
    // stands at x = 1512 and y = (982 - 100) * 0.5 = 441; three more steps of 100 lead to 1812,
    // with y unchanged because the heights are equal.
    for (std::uint8_t n = 1; n <= 4; ++n) {
        full.attach(node(n, {100, 100}), n == 1 ? kHost : device(n - 1), DisplayEdge::right, 0,
                    0.5);
    }
    // Five nodes, primary included, are the limit; the sixth is refused below.
    ASSERT_EQ(full.displays.size(), 5u);
    EXPECT_EQ(full.displays[4].origin, (DisplayPoint{1812, 441}));

    struct Row {
        const char* what;
        DisplayLayout layout;
        DisplayNode node;
        DeviceID anchor;
        Case expected;
    };
    // A full layout is reported ahead of a duplicate ID or an unknown anchor, which is why three
    // rows repeat the same case with different second faults.
    const Row rows[] = {
        {"sixth node, new id", full, node(5, {100, 100}), kHost, Case::tooManyReceivers},
        {"sixth node, unknown anchor", full, node(5, {100, 100}), device(99),
         Case::tooManyReceivers},
        {"sixth node, duplicate id", full, node(1, {100, 100}), kHost, Case::tooManyReceivers},
        {"id of the anchor itself", macBook(), DisplayNode{kHost, {}, "x", {}, {1, 1}, false},
         kHost, Case::duplicateDisplay},
        {"unknown anchor", macBook(), node(1, {100, 100}), device(99), Case::unknownAnchor},
    };
    for (const auto& row : rows) {
        DisplayLayout layout = row.layout;
        EXPECT_EQ(
            failureOf([&] { layout.attach(row.node, row.anchor, DisplayEdge::left, 0, 0.5); }),
            row.expected)
            << row.what;
        EXPECT_EQ(layout, row.layout) << row.what;
    }
}

TEST(DisplayLayout, RemoveKeepsTheOrderOfTheOthers) {
    DisplayLayout layout = macBook();
    // All three nodes land on the same spot at {1512, 0}, and attach accepts that, since overlaps
    // are left to validate.
    for (std::uint8_t n = 1; n <= 3; ++n)
        layout.attach(node(n, {10, 10}), kHost, DisplayEdge::right, 0, 0);
    layout.removeDisplay(device(2));
    ASSERT_EQ(layout.displays.size(), 3u);
    EXPECT_EQ(layout.displays[1].id, device(1));
    EXPECT_EQ(layout.displays[2].id, device(3));
}

TEST(DisplayLayout, ValidateReportsTheFirstFailure) {
    const DisplayRectangle monitor{{1512, 0}, {1920, 1080}};
    struct Row {
        const char* what;
        std::vector<DisplayNode> receivers;
        std::vector<DisplayRectangle> excluding;
        std::optional<Case> expected;
    };
    // Touching edges and corners are allowed; overlap needs a shared area. The order of the checks
    // is duplicate system display, then sizes, including those of excluded rectangles, then
    // overlaps. The duplicate row carries all three faults and still reports the first. The
    // primary may cover an excluded monitor, because it cannot be moved away from it; only the
    // receivers are held to that rule.
    const Row rows[] = {
        {"sharing an edge", {node(1, {100, 100}, {1512, 0})}, {}, std::nullopt},
        {"sharing a corner", {node(1, {100, 100}, {1512, 982})}, {}, std::nullopt},
        {"receiver over the main display",
         {node(1, {100, 100}, {1500, 0})},
         {},
         Case::overlappingDisplays},
        {"two receivers overlapping",
         {node(1, {100, 100}, {-100, 0}), node(2, {100, 100}, {-150, 50})},
         {},
         Case::overlappingDisplays},
        {"receiver over an excluded monitor",
         {node(1, {100, 100}, {1600, 0})},
         {monitor},
         Case::overlappingDisplays},
        {"receiver touching an excluded monitor",
         {node(1, {100, 100}, {3432, 0})},
         {monitor},
         std::nullopt},
        {"primary over an excluded monitor",
         {},
         {DisplayRectangle{{1000, 0}, {1920, 1080}}},
         std::nullopt},
        {"two nodes without a system display",
         {node(1, {100, 100}, {-100, 0}), node(2, {100, 100}, {-200, 0})},
         {},
         std::nullopt},
        {"duplicate system display before sizes and overlaps",
         {node(1, {0, 100}, {0, 0}, 1)},
         {DisplayRectangle{{0, 0}, {0, 0}}},
         Case::duplicateSystemDisplay},
        {"node 0 wide", {node(1, {0, 100}, {-100, 0})}, {}, Case::invalidDisplaySize},
        {"node with negative height",
         {node(1, {100, -5}, {-100, 0})},
         {},
         Case::invalidDisplaySize},
        {"excluded rectangle 0 high, before overlaps",
         {node(1, {100, 100}, {0, 0})},
         {DisplayRectangle{{5000, 0}, {10, 0}}},
         Case::invalidDisplaySize},
    };
    for (const auto& row : rows) {
        DisplayLayout layout = macBook();
        // Pushed directly, since attach would compute a new origin and the rows need exact ones.
        for (const auto& receiver : row.receivers) layout.displays.push_back(receiver);
        // Validate must only report. The copy is compared after both passing and failing rows.
        const DisplayLayout before = layout;
        EXPECT_EQ(failureOf([&] { layout.validate(row.excluding); }), row.expected) << row.what;
        EXPECT_EQ(layout, before) << row.what;
    }
}

TEST(DisplayLayout, ShiftMovesPastEverythingInItsWay) {
    struct Row {
        const char* what;
        DisplayEdge edge;
        DisplayPoint start;
        std::vector<DisplayRectangle> excluding;
        DisplayPoint expected;
    };
    // The node is 100 x 100 and moves only along the given edge's direction. For two monitors in a
    // row it goes from 1000 to 1512, then to 2012, where its right side at 2112 reaches into the
    // monitor at 2100, and so on to 2600. Going left or up, its own size comes off as well, hence
    // -100. In the last row the monitor ends at 982 + 40 = 1022, lower than the main display.
    const Row rows[] = {
        {"overlapping nothing stays", DisplayEdge::right, {1512, 0}, {}, {1512, 0}},
        {"out of the main display", DisplayEdge::right, {1000, 0}, {}, {1512, 0}},
        {"past two monitors in a row, one pass each",
         DisplayEdge::right,
         {1000, 0},
         {DisplayRectangle{{1512, 0}, {500, 500}}, DisplayRectangle{{2100, 0}, {500, 500}}},
         {2600, 0}},
        {"left past the main display", DisplayEdge::left, {1000, 0}, {}, {-100, 0}},
        {"above the main display", DisplayEdge::above, {0, 900}, {}, {0, -100}},
        {"below past the main display and a monitor",
         DisplayEdge::below,
         {0, 900},
         {DisplayRectangle{{50, 982}, {10, 40}}},
         {0, 1022}},
    };
    for (const auto& row : rows) {
        DisplayLayout layout = macBook();
        layout.displays.push_back(node(1, {100, 100}, row.start));
        layout.shiftToAvoidOverlap(device(1), row.edge, row.excluding);
        EXPECT_EQ(layout.displays[1].origin, row.expected) << row.what;
        // The shift has done its work only if the whole layout, excluded rectangles included, now
        // passes validation.
        EXPECT_NO_THROW(layout.validate(row.excluding)) << row.what;
    }
}

TEST(DisplayLayout, ShiftRefusals) {
    DisplayLayout layout = macBook();
    layout.displays.push_back(node(1, {100, 100}, {1000, 0}));
    // This node has no width, so it cannot itself be shifted.
    layout.displays.push_back(node(2, {0, 100}, {1000, 0}));
    const DisplayLayout before = layout;
    EXPECT_EQ(failureOf([&] { layout.shiftToAvoidOverlap(device(9), DisplayEdge::left, {}); }),
              Case::unknownDisplay);
    EXPECT_EQ(failureOf([&] { layout.shiftToAvoidOverlap(device(2), DisplayEdge::left, {}); }),
              Case::invalidDisplaySize);
    EXPECT_EQ(failureOf([&] {
                  layout.shiftToAvoidOverlap(device(1), DisplayEdge::left,
                                             {DisplayRectangle{{9000, 0}, {5, 0}}});
              }),
              Case::invalidDisplaySize);
    // Node 1 still overlaps the primary here, so a shift that moved first and checked later would
    // show up as a changed origin.
    EXPECT_EQ(layout, before);

    // A wall at the far left end of the coordinate space cannot be passed:
    // the passes run out and the node keeps the origin of its last move.
    DisplayLayout walled = macBook();
    walled.displays.push_back(node(1, {100, 100}, {kMin + 50, 0}));
    EXPECT_EQ(failureOf([&] {
                  walled.shiftToAvoidOverlap(device(1), DisplayEdge::left,
                                             {DisplayRectangle{{kMin, 0}, {1000, 1000}}});
              }),
              Case::overlappingDisplays);
    // Clearing the wall would take x = kMin - 100, which stops at kMin. There the node still
    // covers 100 columns of the wall, so a further pass gains nothing. Unlike the refusals above,
    // this one leaves the layout changed.
    EXPECT_EQ(walled.displays[1].origin, (DisplayPoint{kMin, 0}));
}

TEST(DisplayLayout, DisplayContainingAPoint) {
    DisplayLayout layout = macBook();
    layout.displays.push_back(node(1, {100, 100}, {1512, 0}));
    layout.displays.push_back(node(2, {100, 100}, {1562, 50}));  // overlaps node 1
    struct Row {
        DisplayPoint point;
        std::optional<DeviceID> expected;
    };
    // Left and top edges belong to a display, right and bottom edges do not: {1511, 981} is the
    // last point of the primary and {1512, 982} lies outside everything. Node 2 covers y from 50
    // on, so y = 40 falls to node 1 alone.
    const Row rows[] = {
        {{0, 0}, kHost},         {{1511, 981}, kHost},
        {{1512, 0}, device(1)},   // the shared edge belongs to the node that begins there
        {{1570, 60}, device(2)},  // the later node wins
        {{1570, 40}, device(1)}, {{1512, 982}, std::nullopt},
        {{-1, 0}, std::nullopt}, {{kMax, kMax}, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto found = layout.display(row.point);
        // Only the ID is compared, and a point outside all displays becomes std::nullopt.
        EXPECT_EQ(found ? std::optional<DeviceID>(found->id) : std::nullopt, row.expected)
            << row.point.x << ", " << row.point.y;
    }
}

// A decoded layout may carry any 64-bit numbers: every sum stops at the limits
// instead of wrapping, and validation then names the fault.
TEST(DisplayLayout, CoordinatesNearTheLimitsSaturate) {
    EXPECT_EQ((DisplayRectangle{{kMax - 5, kMax - 1}, {100, 100}}.maxX()), kMax);
    EXPECT_EQ((DisplayRectangle{{kMax - 5, kMax - 1}, {100, 100}}.maxY()), kMax);
    EXPECT_EQ((DisplayRectangle{{kMin, 0}, {-1, kMin}}.maxX()), kMin);
    EXPECT_EQ((DisplayRectangle{{0, kMin}, {-1, kMin}}.maxY()), kMin);
    // A far-right display does not wrap around onto the far left.
    EXPECT_FALSE((DisplayRectangle{{kMax - 5, 0}, {100, 100}}.intersects(
        DisplayRectangle{{kMin, 0}, {100, 100}})));

    struct Row {
        const char* what;
        DisplayNode anchor;
        DisplayNode attached;
        DisplayEdge edge;
        std::int64_t spacing;
        double alignment;
        DisplayPoint expected;
        std::optional<Case> validation;
    };
    // In the first row the attached node starts at kMax and its right side stops there too, so it
    // covers nothing and passes. In the second, kMin + kMax = -1, so the node stretches from the
    // far left across its anchor but stays clear of the primary. In the third it is the anchor,
    // starting at {0, 10}, that covers the primary. The last two rows use negative sizes to push
    // the difference past the range; attach takes them and validate reports the size.
    const Row rows[] = {
        {"right of a far-right anchor",
         node(1, {100, 100}, {kMax - 10, 0}),
         node(2, {10, 10}),
         DisplayEdge::right,
         1000,
         0.0,
         {kMax, 0},
         std::nullopt},
        {"left of a far-left anchor",
         node(1, {100, 100}, {kMin + 10, 0}),
         node(2, {kMax, 10}),
         DisplayEdge::left,
         kMax,
         0.0,
         {kMin, 0},
         Case::overlappingDisplays},
        {"below with a huge spacing",
         node(1, {100, kMax}, {0, 10}),
         node(2, {10, 10}),
         DisplayEdge::below,
         kMax,
         0.0,
         {0, kMax},
         Case::overlappingDisplays},
        {"above a far-up anchor",
         node(1, {100, 100}, {0, kMin}),
         node(2, {10, 10}),
         DisplayEdge::above,
         0,
         0.0,
         {0, kMin},
         Case::overlappingDisplays},
        {"alignment of a height difference beyond the range",
         node(1, {100, kMax}, {0, 5}),
         node(2, {10, kMin}),
         DisplayEdge::right,
         0,
         1.0,
         {100, kMax},
         Case::invalidDisplaySize},
        {"negative difference beyond the range",
         node(1, {kMin, 100}, {-5, 0}),
         node(2, {kMax, 10}),
         DisplayEdge::below,
         0,
         1.0,
         {kMin, 100},
         Case::invalidDisplaySize},
    };
    for (const auto& row : rows) {
        DisplayLayout layout = macBook();
        layout.displays.push_back(row.anchor);
        layout.attach(row.attached, row.anchor.id, row.edge, row.spacing, row.alignment);
        EXPECT_EQ(layout.displays.back().origin, row.expected) << row.what;
        EXPECT_EQ(failureOf([&] { layout.validate({}); }), row.validation) << row.what;
    }

    // Shifting right past an obstacle that reaches the end of the space ends
    // at the limit, where nothing overlaps any more.
    DisplayLayout layout = macBook();
    layout.displays.push_back(node(1, {100, 100}, {kMax - 500, 0}));
    layout.shiftToAvoidOverlap(device(1), DisplayEdge::right,
                               {DisplayRectangle{{kMax - 600, 0}, {kMax, 200}}});
    // Here the limit helps, unlike at the far left: a node that starts at kMax has no extent left,
    // so it merely touches the obstacle's end.
    EXPECT_EQ(layout.displays[1].origin, (DisplayPoint{kMax, 0}));

    DisplayLayout overlapping = macBook();
    // Both nodes end at kMax once their sums stop there, but they start at kMax - 10 and kMax - 5.
    // A real shared area remains, and stopping at the limit must not hide it.
    overlapping.displays.push_back(node(1, {kMax, kMax}, {kMax - 10, kMax - 10}));
    overlapping.displays.push_back(node(2, {kMax, kMax}, {kMax - 5, kMax - 5}));
    EXPECT_EQ(failureOf([&] { overlapping.validate({}); }), Case::overlappingDisplays);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
