/*
 * Checks the state a window keeps for itself: its defaults, the fallback for a missing workspace,
 * opening the control center, and keeping the selected node valid. A selection may name a device
 * that has since gone, so it is compared with the current nodes when the control center opens and,
 * through ControlCenterSelectionHook, while it shows. The hook remembers what it saw last, so its
 * test is one sequence whose steps can't be reordered.
 */
#include "app/presenters/window/host_root_view_state.hpp"

#include <gtest/gtest.h>

#include "tests/app/presenters/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::deviceID;
using testing::node;

TEST(HostRootViewState, ANewWindowStartsOnTheOverviewWithEverythingClosed) {
    const HostRootViewState state;
    EXPECT_EQ(state.selectedWorkspace, HostWorkspace::overview);
    EXPECT_EQ(state.controlCenterPage, HostControlCenterPage::overview);
    // The flags are joined into one expectation, so a failure doesn't say which of them was set. A
    // flag added to the state is not covered until it is added here.
    EXPECT_FALSE(state.isConnectionSettingsSectionExpanded || state.isPermissionsSectionExpanded ||
                 state.isTrustedDevicesSectionExpanded || state.isDiagnosticsSectionExpanded);
    EXPECT_FALSE(state.isShowingControlCenter || state.isShowingRemovalGuide ||
                 state.isShowingConnectionDiagnostic || state.isConfirmingTrustReset ||
                 state.isConfirmingStereoTest || state.isConfirmingSpeakerDisplayPlacement ||
                 state.isConfirmingSynchronizedPulseTest);
    // These are optionals; each counts as true when it holds a value, whatever that value is.
    EXPECT_FALSE(state.selectedControlNodeID || state.controlCenterDisconnectID ||
                 state.controlCenterDisplayToMirror || state.displayToDisconnect ||
                 state.audioOnlySessionToDisconnect || state.displayToMirror ||
                 state.trustRecordToRemove);
    HostRootViewState none;
    // A workspace can be unset, as after deselecting in the sidebar; shownWorkspace then falls
    // back to the overview without writing to the state.
    none.selectedWorkspace.reset();
    EXPECT_EQ(shownWorkspace(none), HostWorkspace::overview);
    none.selectedWorkspace = HostWorkspace::connect;
    EXPECT_EQ(shownWorkspace(none), HostWorkspace::connect);
}

TEST(ShowControlCenter, OpensOnThePageKeepingALiveSelectionAndClearingAStaleOne) {
    struct Case {
        const char* what;
        std::optional<DeviceID> selected;
        std::vector<ControlCenterNodeSummary> nodes;
        std::optional<DeviceID> after;
    };
    // The selection survives only if its ID is among the nodes passed in. Device 2 is in the list
    // and stays; device 3 is not and is cleared, with other nodes present or with none. No
    // selection stays empty: the first node is not picked in its place.
    const Case cases[] = {
        {"no selection", std::nullopt, {node(1, "A")}, std::nullopt},
        {"a connected device", deviceID(2), {node(1, "A"), node(2, "B")}, deviceID(2)},
        {"a device that left", deviceID(3), {node(1, "A"), node(2, "B")}, std::nullopt},
        {"nothing connected", deviceID(3), {}, std::nullopt},
    };
    for (const auto& c : cases) {
        HostRootViewState state;
        state.selectedControlNodeID = c.selected;
        state.selectedWorkspace = HostWorkspace::displays;
        showControlCenter(state, HostControlCenterPage::displays, c.nodes);
        EXPECT_TRUE(state.isShowingControlCenter) << c.what;
        EXPECT_EQ(state.controlCenterPage, HostControlCenterPage::displays) << c.what;
        EXPECT_EQ(state.selectedControlNodeID, c.after) << c.what;
        // Opening a sheet never changes the workspace.
        EXPECT_EQ(state.selectedWorkspace, HostWorkspace::displays) << c.what;
    }
    // Asked again while open, it switches the page and stays open.
    HostRootViewState open;
    // Opened with no nodes, which doesn't keep the sheet from showing.
    showControlCenter(open, HostControlCenterPage::displays, {});
    showControlCenter(open, HostControlCenterPage::audio, {});
    EXPECT_TRUE(open.isShowingControlCenter);
    EXPECT_EQ(open.controlCenterPage, HostControlCenterPage::audio);
}

TEST(ControlCenterSelectionHook, ReconcilesOnAppearingAndOnEveryChangeOfTheIDList) {
    ControlCenterSelectionHook hook;
    HostRootViewState state;
    state.selectedControlNodeID = deviceID(2);
    // Closed: nothing is reconciled, whatever the nodes.
    hook.observe(state, {});
    // Device 2 is not in the empty list, so a hook that ignored the closed sheet would have
    // cleared it.
    EXPECT_EQ(state.selectedControlNodeID, deviceID(2));

    state.isShowingControlCenter = true;
    // The first look at an open sheet counts as appearing and reconciles; device 2 is in the list
    // and stays.
    hook.observe(state, {node(1, "A"), node(2, "B")});
    EXPECT_EQ(state.selectedControlNodeID, deviceID(2));
    // A new name is no change of the list: a selection set meanwhile stays.
    state.selectedControlNodeID = deviceID(9);
    // The IDs are still 1 and 2. Device 9 is in neither list, so its survival shows that no
    // reconciling took place.
    hook.observe(state, {node(1, "A (renamed)"), node(2, "B")});
    EXPECT_EQ(state.selectedControlNodeID, deviceID(9));
    // The device leaves while the sheet shows.
    state.selectedControlNodeID = deviceID(2);
    // The IDs go from 1 and 2 to 1 alone, which triggers the check and clears device 2.
    hook.observe(state, {node(1, "A")});
    EXPECT_FALSE(state.selectedControlNodeID);

    // Closing and opening again counts as appearing.
    state.isShowingControlCenter = false;
    // The hook has to be called once while the sheet is closed, or it could not notice the
    // reopening. The node list stays the same up to the end, so only the reopening can clear
    // device 7.
    hook.observe(state, {node(1, "A")});
    state.selectedControlNodeID = deviceID(7);
    state.isShowingControlCenter = true;
    hook.observe(state, {node(1, "A")});
    EXPECT_FALSE(state.selectedControlNodeID);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
