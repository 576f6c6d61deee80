/*
 * Checks what the home page shows by filling a HostWindowSnapshot by hand, passing it to one of
 * three presenter functions (the control center card, the connected devices, the recovery tools)
 * and comparing the returned texts, colours, flags and commands. The device list also takes a
 * HostRootViewState, because the selected node lives there and not in the snapshot. Two tests go
 * one step further and feed a presented command to performWindowCommand with fake actions, which
 * ties a button to its effect. Table cases build a new snapshot on every pass, so no case depends
 * on the one before it.
 */
#include <gtest/gtest.h>

#include "app/presenters/window/home/overview_page_presenter.hpp"
#include "app/presenters/window/host_window_command.hpp"
#include "tests/app/presenters/window/fake_window_actions.hpp"
#include "tests/app/presenters/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::deviceID;
using testing::node;

// Takes the fixture's node and overwrites its roles and phase. Active and ready roles get the same
// value, so a node built here never has a role that is active but not yet ready; a test for that
// state must set the two fields itself.
ControlCenterNodeSummary nodeWith(
    int n, std::string name, DeviceSessionRoles roles,
    DeviceSessionConnectionPhase phase = DeviceSessionConnectionPhase::ready) {
    auto out = node(n, std::move(name));
    out.activeRoles = roles;
    out.readyRoles = roles;
    out.sessionPhase = phase;
    return out;
}

TEST(ControlCenterCard, CountsAgainstTheLimitOfTheBetaSetting) {
    struct Case {
        int count;
        bool beta;
        const char* line;
        ColourRole colour;
    };
    // The beta flag picks the number after the slash: 2 when off, 4 when on. The colour does not
    // simply mean "full": 2 of 2 stays secondary while 3 of 4 is already orange. The last row has
    // more sessions than the limit, as when the beta is switched off with three connected, and
    // expects the true count, "3/2", not one cut down to the limit.
    const Case cases[] = {
        {0, false, "0/2대 연결", ColourRole::secondary},
        {0, true, "0/4대 연결", ColourRole::secondary},
        {2, false, "2/2대 연결", ColourRole::secondary},
        {3, true, "3/4대 연결", ColourRole::orange},
        {3, false, "3/2대 연결", ColourRole::orange},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot s;
        s.mediaSessionCount = c.count;
        s.state.multiReceiverBetaEnabled = c.beta;
        // One summary string has to reach two places, the line under the count and the tooltip of
        // the count.
        s.receiverLimitSummary = "요약";
        const auto p = presentControlCenterCard(s);
        EXPECT_EQ(p.count.text, c.line);
        EXPECT_EQ(p.count.colour, c.colour) << c.line;
        EXPECT_EQ(p.limitSummary.text, "요약");
        EXPECT_EQ(p.countToolTip, "요약");
    }
}

TEST(ControlCenterCard, ReservesTwoStatusLinesAndOpensTheOverviewPage) {
    HostWindowSnapshot s;
    s.state.statusMessage = "짧은 상태";
    const auto p = presentControlCenterCard(s);
    EXPECT_EQ(p.status.text, "짧은 상태");
    // Two lines are reserved although this message fits on one; the full text is repeated as the
    // tooltip.
    EXPECT_EQ(p.status.lines, 2);
    EXPECT_EQ(p.status.toolTip, "짧은 상태");
    EXPECT_EQ(p.open.objectName, "host.control-center.open");
    EXPECT_EQ(p.open.command,
              HostWindowCommand{WindowCommand::ShowControlCenter{HostControlCenterPage::overview}});

    // Whatever page the sheet showed last, the card opens the overview.
    HostRootViewState v;
    v.controlCenterPage = HostControlCenterPage::audio;
    testing::FakeWindowActions actions;
    testing::ScriptedSavePaths paths;
    // The view state is passed so that the command can change it, and the two expectations below
    // read the result from v. The save paths are needed to fill the context, though this command
    // asks for no file.
    performWindowCommand(p.open.command, {v, s, actions, paths});
    EXPECT_TRUE(v.isShowingControlCenter);
    EXPECT_EQ(v.controlCenterPage, HostControlCenterPage::overview);
}

TEST(ConnectedDevices, WithoutNodesOnlyThePlaceholderShows) {
    HostWindowSnapshot s;
    // The empty braces stand for a default view state, in which no node is selected.
    const auto p = presentConnectedDevices(s, {});
    EXPECT_TRUE(p.empty);
    EXPECT_EQ(p.emptyTitle, "연결된 기기가 없습니다");
    EXPECT_EQ(p.emptySymbol, "ipad.and.iphone.slash");
    EXPECT_TRUE(p.cards.empty());
}

TEST(ConnectedDevices, RolesNameTheIconTheTextAndWhetherAModeSwitchShows) {
    struct Case {
        DeviceSessionRoles roles;
        const char* symbol;
        const char* roleText;
        bool hasSwitch;
        std::optional<std::size_t> selected;
    };
    // The selected index points into the option list checked below: 0 for display, 1 for speaker,
    // 2 for both. Display decides the icon when both roles are present. A node with no role yet
    // still gets a card, with a "preparing" text and no switch, and a calibration sensor gets no
    // switch either, so both expect no index.
    const Case cases[] = {
        {DeviceSessionRoles::display, "ipad.landscape", "확장 화면만", true, 0},
        {DeviceSessionRoles::audio, "hifispeaker.fill", "스피커만", true, 1},
        {DeviceSessionRoles::displayAndAudio, "ipad.landscape", "확장 화면 + 스피커", true, 2},
        {DeviceSessionRoles(), "hifispeaker.fill", "역할 준비 중", false, std::nullopt},
        {DeviceSessionRoles::calibrationSensor, "iphone.gen3.radiowaves.left.and.right",
         "iPhone 보정 센서", false, std::nullopt},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot s;
        s.controlCenterNodes = {nodeWith(1, "거실 iPad", c.roles)};
        const auto p = presentConnectedDevices(s, {});
        // Stops the test here if the card is missing, since the next line indexes the list.
        ASSERT_EQ(p.cards.size(), 1u);
        const auto& card = p.cards[0];
        EXPECT_EQ(card.roleSymbol, c.symbol) << c.roleText;
        EXPECT_EQ(card.roleText, c.roleText);
        EXPECT_EQ(card.mode.has_value(), c.hasSwitch) << c.roleText;
        // A missing switch has already been reported by the line above, so this guard only keeps
        // the optional from being read when it is empty.
        if (card.mode) {
            EXPECT_EQ(card.mode->selected, c.selected) << c.roleText;
            ASSERT_EQ(card.mode->options.size(), 3u);
            EXPECT_EQ(card.mode->options[0].title, "모니터만");
            EXPECT_EQ(card.mode->options[1].title, "스피커만");
            EXPECT_EQ(card.mode->options[2].title, "확장 화면 + 스피커");
        }
    }
}

TEST(ConnectedDevices, TheSwitchIsEnabledOnlyWhenReadyOrDegraded) {
    using P = DeviceSessionConnectionPhase;
    // Degraded is the case to watch: the switch works as it does when ready, yet the phase text is
    // orange. Enabling and colour therefore follow different rules and can't share one test of the
    // phase.
    const std::pair<P, bool> cases[] = {
        {P::authenticated, false}, {P::configuring, false},  {P::ready, true},
        {P::degraded, true},       {P::reconnecting, false}, {P::stopping, false},
        {P::stopped, false},       {P::failed, false},
    };
    for (const auto& [phase, enabled] : cases) {
        HostWindowSnapshot s;
        s.controlCenterNodes = {nodeWith(1, "iPad", DeviceSessionRoles::display, phase)};
        const auto p = presentConnectedDevices(s, {});
        // The switch is present in every phase listed and merely disabled in some. Roles decide
        // whether it exists, the phase decides whether it can be used.
        ASSERT_TRUE(p.cards[0].mode);
        EXPECT_EQ(p.cards[0].mode->enabled, enabled) << caseName(phase);
        EXPECT_EQ(p.cards[0].phase.colour,
                  phase == P::ready ? ColourRole::green : ColourRole::orange);
    }
}

TEST(ConnectedDevices, CardsCarryTheirSelectionChipsChannelAndPerDeviceIdentifier) {
    HostWindowSnapshot s;
    auto mirrored = nodeWith(1, "A", DeviceSessionRoles::displayAndAudio);
    // Mode and channel are set on A alone; B keeps what the fixture gave it and must show no
    // presentation chip.
    mirrored.presentationMode = DisplayPresentationMode::mirrored;
    mirrored.channelRole = SurroundChannelRole::frontLeft;
    auto speaker = nodeWith(2, "B", DeviceSessionRoles::audio);
    s.controlCenterNodes = {mirrored, speaker};
    // Marks B as changing its mode. The list holds receiver IDs, so it affects B's card and leaves
    // A's switch in place.
    s.state.sessionModeChangeReceiverIDs = {deviceID(2)};
    HostRootViewState v;
    v.selectedControlNodeID = deviceID(1);
    const auto p = presentConnectedDevices(s, v);
    ASSERT_EQ(p.cards.size(), 2u);
    EXPECT_EQ(p.count, "2대");
    EXPECT_TRUE(p.cards[0].selected);
    EXPECT_FALSE(p.cards[1].selected);
    ASSERT_TRUE(p.cards[0].presentation);
    EXPECT_EQ(p.cards[0].presentation->text, "화면 미러링");
    EXPECT_FALSE(p.cards[1].presentation);
    ASSERT_TRUE(p.cards[0].channel);
    EXPECT_EQ(p.cards[0].channel->text, "Front Left");
    // The spoken name joins device name, role text and phase text with commas, so a change to
    // either of those texts also changes this string.
    EXPECT_EQ(p.cards[0].selectAccessibleName, "A, 확장 화면 + 스피커, 사용 준비 완료");
    // The device ID ends the object name, which keeps the switches of several cards apart. The
    // expected UUID is the one the fixture makes for number 1.
    EXPECT_EQ(p.cards[0].mode->objectName,
              "host.control-center.session-mode.00000000-0000-4000-8000-000000000001");
    // A change in progress shows the progress line instead of the switch.
    EXPECT_TRUE(p.cards[1].modeChangeInProgress);
    EXPECT_FALSE(p.cards[1].mode);
    EXPECT_EQ(
        p.cards[0].select,
        HostWindowCommand{DeviceControlCommand{DeviceControl::SelectControlNode{deviceID(1)}}});
}

TEST(RecoveryTools, WhatShowsFollowsTheConnectedDevicesAndThePausedOnes) {
    auto speakerSession = testing::session(3, "스피커", 2);
    struct Case {
        const char* what;
        bool node;
        bool display;
        bool audioOnly;
        bool paused;
        bool accessibility;
        bool visible;
        std::size_t buttons;
        bool warning;
        bool audioButton;
    };
    // The section shows as soon as there is a connected device or a paused one. The three recovery
    // buttons need a display: "speaker only" has none of them but gets the audio button instead.
    // The permission warning needs both a display and missing access, which is why "only paused"
    // and "speaker only" expect none although access is off there too.
    const Case cases[] = {
        {"nothing", false, false, false, false, true, false, 0, false, false},
        {"only paused", false, false, false, true, false, true, 0, false, false},
        {"speaker only", true, false, true, false, false, true, 0, false, true},
        {"display without access", true, true, false, false, false, true, 3, true, false},
        {"display with access", true, true, false, false, true, true, 3, false, false},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot s;
        if (c.node) s.controlCenterNodes = {node(1, "iPad")};
        if (c.display) s.state.connectedDisplays = {testing::display(1, "iPad")};
        if (c.audioOnly) s.deviceControls.audioOnlyDeviceSessionSummaries = {speakerSession};
        // A paused device is known from its trust record and needs no connected node, so this
        // alone must make the section visible.
        if (c.paused)
            s.deviceControls.automaticConnectionPausedDevices = {
                testing::trustRecord(7, "서재 iPad")};
        s.state.accessibilityAuthorized = c.accessibility;
        const auto p = presentRecoveryTools(s);
        EXPECT_EQ(p.visible, c.visible) << c.what;
        EXPECT_EQ(p.recoveryButtons.size(), c.buttons) << c.what;
        EXPECT_EQ(p.permissionWarningShown, c.warning) << c.what;
        EXPECT_EQ(p.audioControl.has_value(), c.audioButton) << c.what;
        EXPECT_EQ(p.pausedDevices.size(), c.paused ? 1u : 0u) << c.what;
    }
}

TEST(RecoveryTools, ButtonsFollowTheModelFlagsAndThePausedRowAllowsItsRecord) {
    HostWindowSnapshot s;
    s.controlCenterNodes = {node(1, "iPad")};
    s.state.connectedDisplays = {testing::display(1, "iPad")};
    // The two flags are set to opposite values so that a mix-up between the second and third
    // button would show: the second must be disabled, the third enabled.
    s.deviceControls.canReissueRemoteInputGrants = false;
    s.deviceControls.canRecallSecondaryDisplayWindows = true;
    const auto record = testing::trustRecord(7, "서재 iPad");
    s.deviceControls.automaticConnectionPausedDevices = {record};
    const auto p = presentRecoveryTools(s);
    ASSERT_EQ(p.recoveryButtons.size(), 3u);
    EXPECT_TRUE(p.recoveryButtons[0].enabled);
    EXPECT_EQ(p.recoveryButtons[0].command,
              HostWindowCommand{DeviceControlCommand{DeviceControl::ReturnCursorToMainDisplay{}}});
    // Searches for the shortcut instead of comparing the whole tooltip, so the words around it may
    // change.
    EXPECT_NE(p.recoveryButtons[0].toolTip.find("Alt+Meta+R"), std::string::npos);
    EXPECT_FALSE(p.recoveryButtons[1].enabled);
    // A disabled button explains in its tooltip what to check before it can be used.
    EXPECT_EQ(p.recoveryButtons[1].toolTip, "입력 제어 권한과 수신기 입력 설정을 확인하세요.");
    EXPECT_TRUE(p.recoveryButtons[2].enabled);
    ASSERT_EQ(p.pausedDevices.size(), 1u);
    EXPECT_EQ(p.pausedDevices[0].title, "서재 iPad · 자동 연결 일시 정지");
    EXPECT_EQ(p.pausedDevices[0].allow.accessibleName, "서재 iPad 자동 연결 다시 허용");

    HostRootViewState v;
    testing::FakeWindowActions actions;
    testing::ScriptedSavePaths paths;
    // Performed in the opposite order to the checks above; the fake records calls as they come, so
    // the list below starts with the allowed device.
    performWindowCommand(p.pausedDevices[0].allow.command, {v, s, actions, paths});
    performWindowCommand(p.recoveryButtons[0].command, {v, s, actions, paths});
    // Comparing the whole list also proves that neither command made a second call. The ID must be
    // that of the record behind the row, not of the connected node.
    EXPECT_EQ(actions.calls,
              (std::vector<std::string>{"allowAutomaticReconnect " + record.deviceID.description(),
                                        "returnCursorToMainDisplay"}));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
