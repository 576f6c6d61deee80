/*
 * Checks moving a receiver's display within a layout, and the choice of what to do with a layout
 * after calibration. A move that would overlap another display or an excluded rectangle returns
 * false, while an unknown target or a layout with some other fault throws DisplayLayoutError;
 * either way the layout must end as it began. The tests therefore copy the layout before each call
 * and compare it afterwards. The recovery policy is a pure choice from three flags, checked over
 * all eight combinations.
 */
#include "core/display/display_placement_resolver.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/display/calibration_layout_recovery_policy.hpp"
#include "tests/core/display/display_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = DisplayLayoutErrorCase;
using test::device;

const DeviceID kHost = device(0xF0);
// Spans x from -1920 to 0, so it ends exactly where the main display begins.
const DisplayRectangle kMonitor{{-1920, 0}, {1920, 1080}};

// Gives each test its own layout to change: the host at the origin, device 1 on its right and
// device 2 below it. The system display IDs are 1, 2 and 3, which the duplicate test relies on.
DisplayLayout twoReceivers() {
    DisplayLayout layout =
        DisplayLayout::withPrimary(DisplayNode{kHost, 1, "Built-in", {}, {1512, 982}, true});
    layout.attach(DisplayNode{device(1), 2, "iPad", {}, {1366, 1024}, false}, kHost,
                  DisplayEdge::right, 0, 0.5);
    layout.attach(DisplayNode{device(2), 3, "iPhone", {}, {852, 393}, false}, kHost,
                  DisplayEdge::below, 0, 0.5);
    return layout;
}

std::optional<Case> failureOf(const std::function<void()>& check) {
    return test::failureOf<DisplayLayoutError>(check);
}

TEST(DisplayPlacementResolver, KeepsOnlyMovesThatLeaveTheLayoutValid) {
    struct Row {
        const char* what;
        DeviceID id;
        DisplayPoint origin;
        bool placed;
    };
    // Touching is allowed, overlapping is not. Device 2 is 852 wide, so at x = -2772 it ends at
    // -2772 + 852 = -1920, the monitor's left edge. The point {1512, 982} is the main display's
    // far corner, which its half-open rectangle excludes.
    const Row rows[] = {
        {"free space", device(1), {1600, 100}, true},
        {"touching the excluded monitor", device(2), {-2772, 0}, true},
        {"touching the main display's corner", device(1), {1512, 982}, true},
        {"onto the excluded monitor", device(2), {-1000, 100}, false},
        {"onto the other receiver", device(2), {1600, 100}, false},
        {"onto the main display", device(1), {100, 100}, false},
    };
    for (const auto& row : rows) {
        // Built anew for each row, so an accepted move cannot block or free space for the next
        // one.
        DisplayLayout layout = twoReceivers();
        const DisplayLayout before = layout;
        EXPECT_EQ(DisplayPlacementResolver::place(row.id, row.origin, layout, {kMonitor}),
                  row.placed)
            << row.what;
        if (row.placed) {
            const auto& moved = *std::find_if(layout.displays.begin(), layout.displays.end(),
                                              [&](const auto& n) { return n.id == row.id; });
            EXPECT_EQ(moved.origin, row.origin) << row.what;
        } else {
            EXPECT_EQ(layout, before) << row.what;  // both receivers where they were
        }
    }
}

TEST(DisplayPlacementResolver, RefusesThePrimaryAndPassesOtherFaultsOn) {
    DisplayLayout layout = twoReceivers();
    const DisplayLayout before = layout;
    // The host is in the layout, yet it is refused just like device 9, which is not. Even a move
    // to {0, 0}, where it already stands, throws.
    EXPECT_EQ(failureOf([&] {
                  DisplayPlacementResolver::place(kHost, {0, 0}, layout, {});
              }),
              Case::unknownDisplay);
    EXPECT_EQ(failureOf([&] {
                  DisplayPlacementResolver::place(device(9), {0, 0}, layout, {});
              }),
              Case::unknownDisplay);
    EXPECT_EQ(layout, before);

    // Another node 0 wide: the move is undone and the size fault thrown.
    layout.displays[2].size.width = 0;
    // Copied after the width is set to 0: the call has to undo its own move, not repair the fault
    // it met.
    const DisplayLayout broken = layout;
    EXPECT_EQ(failureOf([&] {
                  DisplayPlacementResolver::place(device(1), {5000, 0}, layout, {});
              }),
              Case::invalidDisplaySize);
    EXPECT_EQ(layout, broken);

    DisplayLayout duplicated = twoReceivers();
    // Display ID 2 already belongs to device 1. The target {5000, 0} is free space, so the fault
    // reported can come from the duplicate alone.
    duplicated.displays[2].displayID = 2;
    const DisplayLayout duplicate = duplicated;
    EXPECT_EQ(failureOf([&] {
                  DisplayPlacementResolver::place(device(1), {5000, 0}, duplicated, {});
              }),
              Case::duplicateSystemDisplay);
    EXPECT_EQ(duplicated, duplicate);
}

TEST(CalibrationLayoutRecoveryPolicy, EveryCombination) {
    using Action = CalibrationLayoutRecoveryAction;
    struct Row {
        bool surface, layout, calibration;
        Action expected;
    };
    // Without the surface the calibration is invalidated whatever the other flags say. With it,
    // the snapshot is restored when both other flags are set; if either is missing, the current
    // layout stays.
    const Row rows[] = {
        {false, false, false, Action::invalidateCalibration},
        {false, false, true, Action::invalidateCalibration},
        {false, true, false, Action::invalidateCalibration},
        {false, true, true, Action::invalidateCalibration},
        {true, true, true, Action::restoreSnapshot},
        {true, true, false, Action::preserveCurrentLayout},
        {true, false, true, Action::preserveCurrentLayout},
        {true, false, false, Action::preserveCurrentLayout},
    };
    for (const auto& row : rows) {
        // On failure the three flags are printed as digits, for example 101 for surface and
        // calibration without layout.
        EXPECT_EQ(CalibrationLayoutRecoveryPolicy::recoveryAction(row.surface, row.layout,
                                                                  row.calibration),
                  row.expected)
            << row.surface << row.layout << row.calibration;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
