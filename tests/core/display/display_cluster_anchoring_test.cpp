/*
 * Checks how a cluster of extra displays is placed around a 1512 x 982 main display, and which
 * error case is reported when that cannot be done. A proposal gives offsets from a reference
 * display; anchor turns them into absolute origins, centres the cluster on the chosen side and
 * pushes it clear of other monitors. The tests either edit a valid two-display proposal or hand
 * origins straight to avoidExcludedDisplays and validatePlacement, which check their own input.
 * Each test is a table of rows, with the row's text shown on failure. The expected numbers are
 * worked out from the shared sizes, so sizes and rows must change together.
 */
#include "core/display/display_cluster_anchoring.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/core/display/display_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = DisplayClusterAnchoringErrorCase;
using test::device;
namespace anchoring = DisplayClusterAnchoring;

const Uuid kSession = *Uuid::parse("5E5E5E5E-0000-4000-8000-000000000001");
const DeviceID kReference = device(1);
const DeviceID kSecond = device(2);
// Side by side the two make a cluster 2732 wide and 1024 high. Nearly every expected origin below
// is derived from these two numbers.
const DisplaySizes kTwoIPads{{kReference, {1366, 1024}}, {kSecond, {1366, 1024}}};

// The edge stored here stays right even in tests that put the cluster on another side. That side
// is a separate argument of anchor, measured against the main display and not against the
// reference.
DisplayCalibrationPlacement placement(const DeviceID& id, const DeviceID& anchor,
                                      DisplayPoint offset, std::int64_t order = 1) {
    return {id, anchor, DisplayEdge::right, order, offset, 1.0, 0.0, 0.9};
}

// The reference and a second iPad flush to its right.
DisplayCalibrationProposal sideBySide(DisplayPoint offset = {1366, 0}) {
    // A sound proposal has one placement for each listed display except the reference, here one
    // placement for two displays. The refusal rows start from this value and break it.
    return {kSession, kReference, {kReference, kSecond}, {placement(kSecond, kReference, offset)},
            8,        0.9};
}

// An empty result means that no such error was raised, so rows that must succeed can expect
// std::nullopt.
std::optional<Case> failureOf(const std::function<void()>& check) {
    return test::failureOf<DisplayClusterAnchoringError>(check);
}

TEST(DisplayClusterAnchoring, CentresTheClusterOnTheChosenSide) {
    struct Row {
        const char* what;
        DisplayEdge edge;
        DisplaySizes sizes;
        // Both points are absolute, with the main display's top left corner at (0, 0) and y
        // growing downwards: below starts at 982, above ends at 0.
        DisplayPoint reference;
        DisplayPoint second;
    };
    // The second origin is the reference origin plus the offset {1366, 0}: on the right, 1512 +
    // 1366 = 2878. On the left the whole cluster width comes off first, so the reference starts at
    // -2732 and the second display ends exactly at 0. The centring uses the taller display, as the
    // row with heights 1025 and 1024 shows.
    const Row rows[] = {
        {"right: dy = (982 - 1024) / 2", DisplayEdge::right, kTwoIPads, {1512, -21}, {2878, -21}},
        {"left", DisplayEdge::left, kTwoIPads, {-2732, -21}, {-1366, -21}},
        {"above: dx = (1512 - 2732) / 2",
         DisplayEdge::above,
         kTwoIPads,
         {-610, -1024},
         {756, -1024}},
        {"below", DisplayEdge::below, kTwoIPads, {-610, 982}, {756, 982}},
        {"odd difference truncates toward zero: -43 / 2 = -21",
         DisplayEdge::right,
         {{kReference, {1366, 1025}}, {kSecond, {1366, 1024}}},
         {1512, -21},
         {2878, -21}},
        {"positive odd difference: 41 / 2 = 20",
         DisplayEdge::left,
         {{kReference, {1366, 941}}, {kSecond, {1366, 900}}},
         {-2732, 20},
         {-1366, 20}},
    };
    for (const auto& row : rows) {
        // The empty last argument means no other monitors, so the origins come from centring
        // alone.
        const auto origins = anchoring::anchor(sideBySide(), row.sizes, 1512, 982, row.edge, {});
        EXPECT_EQ(origins, (DisplayOrigins{{kReference, row.reference}, {kSecond, row.second}}))
            << row.what;
        // Touching the main display must not count as overlapping it, or each of these flush
        // results would be refused.
        EXPECT_NO_THROW(anchoring::validatePlacement(origins, row.sizes, 1512, 982)) << row.what;
    }
}

TEST(DisplayClusterAnchoring, RefusesUnsoundProposalsFirst) {
    using Edit = std::function<void(DisplayCalibrationProposal&, DisplaySizes&)>;
    struct Row {
        const char* what;
        Edit edit;
        Case expected;
    };
    // This device is in neither the proposal nor the sizes until a row adds it, which lets a row
    // name a display that the proposal does not know.
    const DeviceID third = device(3);
    const Row rows[] = {
        {"no displays", [](auto& p, auto&) { p.orderedDisplayIDs.clear(); }, Case::invalidProposal},
        {"a display twice",
         [](auto& p, auto&) {
             p.orderedDisplayIDs = {kReference, kSecond, kSecond};
         },
         Case::invalidProposal},
        {"reference not listed", [&](auto& p, auto&) { p.referenceDisplayID = third; },
         Case::invalidProposal},
        {"one placement too many",
         [&](auto& p, auto&) {
             p.placements.push_back(placement(third, kReference, {0, 2000}));
         },
         Case::invalidProposal},
        {"placement of the reference instead",
         [](auto& p, auto&) { p.placements[0].displayID = kReference; }, Case::invalidProposal},
        {"two placements of one display",
         [&](auto& p, auto&) {
             // Three displays and two placements agree in number, so the count cannot give this
             // one away. Only the repeated display ID makes the proposal unsound.
             p.orderedDisplayIDs.push_back(third);
             p.placements.push_back(placement(kSecond, kReference, {0, 2000}));
         },
         Case::invalidProposal},
        {"anchored to itself", [](auto& p, auto&) { p.placements[0].anchorID = kSecond; },
         Case::invalidProposal},
        {"anchored outside the proposal", [&](auto& p, auto&) { p.placements[0].anchorID = third; },
         Case::invalidProposal},
        {"offset beyond a million, before sizes",
         [](auto& p, auto& s) {
             // Two faults at once fix the order of the checks: the missing size is reported, not
             // the offset.
             p.placements[0].offset = {0, 1'000'001};
             s.erase(kReference);
         },
         Case::invalidDisplaySize},
        {"offset beyond a million",
         [](auto& p, auto&) {
             p.placements[0].offset = {0, 1'000'001};
         },
         Case::coordinateOutOfRange},
        {"offset at the int64 limit",
         [](auto& p, auto&) {
             // The smallest int64 has no positive counterpart, so a range check that negates the
             // value would overflow. It must be refused like any other offset beyond the limit.
             p.placements[0].offset = {std::numeric_limits<std::int64_t>::min(), 0};
         },
         Case::coordinateOutOfRange},
        {"missing size", [](auto&, auto& s) { s.erase(kSecond); }, Case::invalidDisplaySize},
        {"size 8193 wide",
         [](auto&, auto& s) {
             // The area is only 81,930, so it is the width limit that refuses this size.
             s[kSecond] = {8193, 10};
         },
         Case::invalidDisplaySize},
        {"area above 33,554,432",
         [](auto&, auto& s) {
             // The width of 8192 is still allowed, but 8192 x 4097 = 33,562,624 is above the area
             // limit. One row less would give exactly 33,554,432.
             s[kSecond] = {8192, 4097};
         },
         Case::invalidDisplaySize},
        {"overlapping receivers",
         [](auto& p, auto&) {
             // One step short of 1366 and of 1024, so the two displays share a single point, the
             // smallest possible overlap.
             p.placements[0].offset = {1365, 1023};
         },
         Case::overlappingReceivers},
    };
    for (const auto& row : rows) {
        // Fresh copies for each row keep one row's damage out of the next.
        DisplayCalibrationProposal proposal = sideBySide();
        DisplaySizes sizes = kTwoIPads;
        row.edit(proposal, sizes);
        EXPECT_EQ(failureOf([&] {
                      anchoring::anchor(proposal, sizes, 1512, 982, DisplayEdge::right, {});
                  }),
                  row.expected)
            << row.what;
    }
    // The proposal is checked before the main display's size.
    DisplayCalibrationProposal unsound = sideBySide();
    // The width of 0 passed below would be refused on its own as invalidDisplaySize, so getting
    // invalidProposal proves the order.
    unsound.placements.clear();
    EXPECT_EQ(
        failureOf([&] { anchoring::anchor(unsound, kTwoIPads, 0, 982, DisplayEdge::right, {}); }),
        Case::invalidProposal);
    // The main display obeys the same limits as the others: not zero, at most 8192 wide, and at
    // most 33,554,432 in area.
    for (const DisplaySize main :
         {DisplaySize{0, 982}, DisplaySize{8193, 982}, DisplaySize{8192, 4097}}) {
        EXPECT_EQ(failureOf([&] {
                      anchoring::anchor(sideBySide(), kTwoIPads, main.width, main.height,
                                        DisplayEdge::right, {});
                  }),
                  Case::invalidDisplaySize)
            << main.width << " x " << main.height;
    }
}

TEST(DisplayClusterAnchoring, PushesTheClusterPastTheOtherMonitors) {
    // Covers x from 1512 to 3432, just where a cluster anchored on the right would begin.
    const DisplayRectangle besideMain{{1512, 0}, {1920, 1080}};
    struct Row {
        const char* what;
        std::vector<DisplayRectangle> excluding;
        std::optional<DisplayOrigins> expected;  // none: overlapsExcludedDisplay
    };
    // In the first pass the reference needs 3432 - 1512 = 1920 and the second display only 3432 -
    // 2878 = 554. The cluster moves as one, so it takes the larger shift. With the monitor at 4000
    // the reference, now from 3432 to 4798, is hit again and moves by 1068 to 4500. With the one
    // at 5000 the second display is hit, the shift is 2122, and the reference lands on 5554, still
    // short of 6920.
    const Row rows[] = {
        {"monitors out of the way change nothing",
         {DisplayRectangle{{-1920, 0}, {1920, 1080}}, DisplayRectangle{{1512, 2000}, {100, 100}}},
         DisplayOrigins{{kReference, {1512, -21}}, {kSecond, {2878, -21}}}},
        {"one monitor beside the main display: one pass of 1920",
         {besideMain},
         DisplayOrigins{{kReference, {3432, -21}}, {kSecond, {4798, -21}}}},
        {"a second monitor in the way: a second pass",
         {besideMain, DisplayRectangle{{4000, 0}, {500, 1080}}},
         DisplayOrigins{{kReference, {4500, -21}}, {kSecond, {5866, -21}}}},
        // The second pass moves the cluster past the second monitor by its
        // right-hand display, which brings the left-hand display onto the same
        // monitor. One more pass would clear it, but two monitors allow only
        // two passes: the third collision is refused.
        {"a third collision with two monitors",
         {besideMain, DisplayRectangle{{5000, 0}, {1920, 1080}}},
         std::nullopt},
    };
    for (const auto& row : rows) {
        // Assigned only if anchor returns, so it stays empty when the call is refused.
        std::optional<DisplayOrigins> origins;
        const auto failure = failureOf([&] {
            origins = anchoring::anchor(sideBySide(), kTwoIPads, 1512, 982, DisplayEdge::right,
                                        row.excluding);
        });
        if (row.expected) {
            EXPECT_EQ(failure, std::nullopt) << row.what;
            EXPECT_EQ(origins, row.expected) << row.what;
        } else {
            EXPECT_EQ(failure, Case::overlapsExcludedDisplay) << row.what;
        }
    }

    // The rectangle is far from the cluster and could never be hit, yet its zero width is refused:
    // excluded rectangles are checked whether or not they matter.
    EXPECT_EQ(failureOf([&] {
                  anchoring::anchor(sideBySide(), kTwoIPads, 1512, 982, DisplayEdge::right,
                                    {DisplayRectangle{{-9000, -9000}, {0, 1080}}});
              }),
              Case::invalidDisplaySize);
}

TEST(DisplayClusterAnchoring, AvoidingExcludedDisplaysChecksItsOwnInputs) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // The same origins that anchor yields for the right side, used here as sound input.
    const DisplayOrigins beside{{kReference, {1512, -21}}, {kSecond, {2878, -21}}};
    struct Row {
        const char* what;
        DisplayOrigins origins;
        DisplayEdge edge;
        std::vector<DisplayRectangle> excluding;
        Case expected;
    };
    // These origins do not come from anchor, so faults it would have stopped can arrive here. In
    // the last row the input is accepted, but clearing the monitor needs x = 999'000 + 8192 =
    // 1'007'192, so the limit applies to the result as well.
    const Row rows[] = {
        {"no origins", {}, DisplayEdge::right, {}, Case::invalidProposal},
        {"origin whose far edge overflows",
         {{kReference, {kMax - 5, 0}}},
         DisplayEdge::right,
         {},
         Case::coordinateOutOfRange},
        {"overlapping displays",
         {{kReference, {0, 0}}, {kSecond, {10, 10}}},
         DisplayEdge::right,
         {},
         Case::overlappingReceivers},
        {"excluded rectangle whose far edge overflows",
         beside,
         DisplayEdge::right,
         {DisplayRectangle{{kMax - 5, 0}, {10, 10}}},
         Case::coordinateOutOfRange},
        {"result beyond a million",
         {{kReference, {999'000, 0}}},
         DisplayEdge::right,
         {DisplayRectangle{{999'000, 0}, {8192, 10}}},
         Case::coordinateOutOfRange},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(failureOf([&] {
                      anchoring::avoidExcludedDisplays(row.origins, kTwoIPads, row.edge,
                                                       row.excluding);
                  }),
                  row.expected)
            << row.what;
    }
    // The monitor covers y from -100 to 0 and the reference starts at -21. To end at -100 the
    // reference must start at -100 - 1024 = -1124. The second display overlaps nothing but moves
    // by the same 1103, which keeps the arrangement intact.
    EXPECT_EQ(anchoring::avoidExcludedDisplays(beside, kTwoIPads, DisplayEdge::above,
                                               {DisplayRectangle{{1512, -100}, {100, 100}}}),
              (DisplayOrigins{{kReference, {1512, -1124}}, {kSecond, {2878, -1124}}}));
}

TEST(DisplayClusterAnchoring, ValidatePlacement) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Row {
        const char* what;
        DisplayOrigins origins;
        std::int64_t width;
        std::optional<Case> expected;
    };
    // Unlike avoidExcludedDisplays, this check accepts an empty set of origins. The origin 1511
    // covers just the last column of the main display and is already refused, while 1512 and -1366
    // only touch it. A display without an entry in the sizes counts as a size fault.
    const Row rows[] = {
        {"beside the main display",
         {{kReference, {1512, 0}}, {kSecond, {-1366, 0}}},
         1512,
         std::nullopt},
        {"no origins at all", {}, 1512, std::nullopt},
        {"main display 0 wide", {{kReference, {1512, 0}}}, 0, Case::invalidDisplaySize},
        {"over the main display", {{kReference, {1511, 0}}}, 1512, Case::overlapsPrimaryDisplay},
        {"over each other",
         {{kReference, {1512, 0}}, {kSecond, {1600, 0}}},
         1512,
         Case::overlappingReceivers},
        {"unknown display", {{device(7), {1512, 0}}}, 1512, Case::invalidDisplaySize},
        {"far edge overflows", {{kReference, {kMax, 0}}}, 1512, Case::coordinateOutOfRange},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(failureOf([&] {
                      anchoring::validatePlacement(row.origins, kTwoIPads, row.width, 982);
                  }),
                  row.expected)
            << row.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
