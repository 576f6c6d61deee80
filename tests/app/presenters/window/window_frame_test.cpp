/*
 * Checks what the window presenters make of a model snapshot and the window's own view state, with
 * no widgets involved. Each test fills in only the fields it is about, calls a presenter and
 * compares the returned values. The cases move from the workspace header through the whole window,
 * its sheets and the home status area to the arithmetic of the adaptive grid.
 */
#include <gtest/gtest.h>

#include "app/presenters/window/adaptive_grid_metrics.hpp"
#include "app/presenters/window/host_window_presenter.hpp"
#include "tests/app/presenters/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(WorkspaceHeader, EachWorkspaceHasItsTileTitleSummaryAndButton) {
    struct Case {
        std::optional<HostWorkspace> selected;
        std::string symbol, title, button, objectName;
        ButtonStyle style;
        HostWindowCommand command;
    };
    using namespace WindowCommand;
    // The first two rows differ only in the selection: with none, the header is the one for the
    // overview. The two control center rows share an object name but must open different pages.
    const Case cases[] = {
        {std::nullopt, "house.fill", "홈", "기기 추가", "host.workspace.add-device",
         ButtonStyle::prominent, SelectWorkspace{HostWorkspace::connect}},
        {HostWorkspace::overview, "house.fill", "홈", "기기 추가", "host.workspace.add-device",
         ButtonStyle::prominent, SelectWorkspace{HostWorkspace::connect}},
        {HostWorkspace::displays, "display.2", "디스플레이", "전체 화면 제어",
         "host.workspace.control-center", ButtonStyle::bordered,
         ShowControlCenter{HostControlCenterPage::displays}},
        {HostWorkspace::audio, "hifispeaker.2.fill", "사운드", "전체 음향 제어",
         "host.workspace.control-center", ButtonStyle::bordered,
         ShowControlCenter{HostControlCenterPage::audio}},
        {HostWorkspace::connect, "plus.circle.fill", "기기 연결", "새로고침",
         "host.workspace.refresh", ButtonStyle::prominent, RefreshReceivers{}},
        {HostWorkspace::advanced, "slider.horizontal.3", "보정·고급", "상태 점검",
         "host.workspace.check-status", ButtonStyle::bordered, CheckStatus{}},
    };
    for (const auto& c : cases) {
        HostRootViewState state;
        state.selectedWorkspace = c.selected;
        const auto header = presentWorkspaceHeader({}, state);
        EXPECT_EQ(header.symbol, c.symbol);
        EXPECT_EQ(header.title, c.title);
        // The summary is looked up through the workspace the header reports, which also covers the
        // row without a selection.
        EXPECT_EQ(header.summary, workspaceInfo(header.workspace).summary);
        EXPECT_EQ(header.button.text, c.button);
        EXPECT_EQ(header.button.objectName, c.objectName);
        EXPECT_EQ(header.button.style, c.style);
        EXPECT_EQ(header.button.command, c.command);
    }
    // The loop above leaves the enabled state out. On the connect page it follows
    // canRefreshNearbyReceivers, which is false in a default snapshot.
    HostRootViewState connect;
    connect.selectedWorkspace = HostWorkspace::connect;
    HostWindowSnapshot snapshot;
    EXPECT_FALSE(presentWorkspaceHeader(snapshot, connect).button.enabled);
    snapshot.canRefreshNearbyReceivers = true;
    EXPECT_TRUE(presentWorkspaceHeader(snapshot, connect).button.enabled);
}

TEST(HostWindowPresenter, OnlyTheShownPageIsPresentedAndTheStatusLineLeavesHomeToItsArea) {
    HostWindowSnapshot snapshot;
    snapshot.state.statusMessage = "주변 기기를 찾는 중입니다.";
    snapshot.nearbyReceivers = {testing::nearby("iPad")};
    HostRootViewState state;
    auto home = presentHostWindow(snapshot, state);
    EXPECT_EQ(home.workspace, HostWorkspace::overview);
    EXPECT_EQ(home.home.statusMessage, snapshot.state.statusMessage);
    // The snapshot does hold a receiver, so empty rows here mean that the hidden page was not
    // filled, not that there was nothing to list.
    EXPECT_TRUE(home.connect.nearbyReceivers.rows.empty());
    // Home already carries the message in its own area, so a visible status line would show it
    // twice.
    EXPECT_FALSE(home.status.visible);

    state.selectedWorkspace = HostWorkspace::connect;
    auto connect = presentHostWindow(snapshot, state);
    EXPECT_EQ(connect.connect.nearbyReceivers.rows.size(), 1u);
    EXPECT_TRUE(connect.home.statusMessage.empty());
    EXPECT_TRUE(connect.status.visible);
    EXPECT_EQ(connect.status.text, snapshot.state.statusMessage);
    // The same inputs give the same output: an unchanged window writes nothing.
    EXPECT_EQ(connect, presentHostWindow(snapshot, state));
}

TEST(HostWindowPresenter, TheSheetTableFollowsTheModelAndTheWindowsFlags) {
    HostWindowSnapshot snapshot;
    HostRootViewState state;
    EXPECT_TRUE(presentHostWindow(snapshot, state).sheets.empty());
    snapshot.state.isShowingCodeEntry = true;
    snapshot.state.qrInvitationPayload = "quorvel://pair/v1/x";
    state.isShowingRemovalGuide = state.isShowingConnectionDiagnostic =
        state.isShowingControlCenter = true;
    // The comparison is ordered: the sheets raised by the model's state come before those raised
    // by the window's own flags, whatever order the flags were set in.
    EXPECT_EQ(presentHostWindow(snapshot, state).sheets,
              (std::vector<HostSheetID>{HostSheetID::codeEntry, HostSheetID::qrInvitation,
                                        HostSheetID::removalGuide, HostSheetID::connectionReadiness,
                                        HostSheetID::controlCenter}));
    snapshot.state.isShowingPermissionSetup = true;
    // The assistant is read from a flag of its own rather than looked up in the sheet list.
    EXPECT_TRUE(presentHostWindow(snapshot, state).permissionAssistantShown);
}

TEST(HomeStatusArea, ShowsStatusGuidanceAndReadinessChecksInOrder) {
    HostWindowSnapshot s;
    s.state.statusMessage = "주변 기기를 찾는 중입니다.";
    s.state.permissionGuidance = "권한 상태를 확인하는 중입니다.";
    s.readiness = ConnectionReadinessDiagnostic::evaluate(ConnectionReadinessSnapshot::make(
        ConnectionReadinessTarget::display, true, false, false, false,
        LocalNetworkReadiness::unknown, true, true, 0, 0, 0, 0));
    auto p = presentHomeStatusArea(s);
    EXPECT_EQ(p.statusMessage, s.state.statusMessage);
    EXPECT_EQ(p.permissionGuidance, s.state.permissionGuidance);
    EXPECT_FALSE(p.isReady);  // screen capture is blocked
    // Stops the test on a size mismatch before the rows are indexed below.
    ASSERT_EQ(p.readinessRows.size(), s.readiness.checks.size());
    EXPECT_EQ(p.readinessRows[0].key, "virtualDisplayRuntime");
    EXPECT_EQ(p.readinessRows[1].key, "screenCapturePermission");
    EXPECT_EQ(p.readinessRows[1].symbol, "xmark.octagon.fill");
    EXPECT_EQ(p.readinessRows[0].symbol, "checkmark.circle.fill");
}

TEST(AdaptiveGridMetrics, ColumnsFitTheWidthAndCellsStopAtTheirMaximum) {
    struct Case {
        int width, minimum, maximum, spacing;
        AdaptiveGridMetrics expected;
    };
    // Expected values are the column count and the cell width. Columns are the width plus one
    // spacing, divided by the minimum plus one spacing, rounded down and at least 1. For 1000 that
    // is 1012 / 242 = 4 columns. The three gaps take 36, and 964 / 4 = 241 is the cell, capped by
    // the maximum. In the last row the width plus the spacing is 4294967294, more than a 32-bit
    // int holds, so the sum needs a wider type.
    const Case cases[] = {
        {700, 230, 360, 12, {2, 344}},  // ⌊712 / 242⌋ = 2
        {725, 230, 360, 12, {3, 233}},  // ⌊737 / 242⌋ = 3
        {1000, 230, 300, 12, {4, 241}},
        {2000, 230, 300, 12, {8, 239}},
        {2000, 310, 430, 12, {6, 323}},
        {229, 230, 360, 12, {1, 229}},  // narrower than one column
        {0, 230, 360, 12, {1, 0}},
        {-5, 230, 360, 12, {1, 0}},
        {500, 180, kUnboundedGridColumn, 8, {2, 246}},  // no upper bound
        {500, 180, 200, 8, {2, 200}},
        {2147483647, 1, 1, 2147483647, {1, 1}},  // no overflow
    };
    for (const auto& c : cases) {
        EXPECT_EQ(adaptiveGridMetrics(c.width, c.minimum, c.maximum, c.spacing), c.expected)
            << c.width << " " << c.minimum << " " << c.maximum;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
