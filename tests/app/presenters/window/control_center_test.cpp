/*
 * Covers the control center sheet, the object names of per-device controls and the head pointer
 * section. Presenters turn a window snapshot, and for the sheet also the view state, into values
 * that carry their own commands. Some tests pass those commands to performWindowCommand and then
 * see whether the view state or the fake model received the change. A presentation does not follow
 * later changes, so tests that edit the snapshot build it again before checking.
 */
#include <gtest/gtest.h>

#include "app/presenters/window/advanced/head_pointer_section_presenter.hpp"
#include "app/presenters/window/control_center/control_center_sheet_presenter.hpp"
#include "app/presenters/window/host_window_command.hpp"
#include "tests/app/presenters/window/fake_window_actions.hpp"
#include "tests/app/presenters/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace DeviceControl;
using testing::deviceID;

// The sections are optionals, and a page leaves out the ones it does not show. Quick switching
// appears on two pages, connected devices and display cards on one each, and the audio page has
// none of the three.
TEST(ControlCenterSheet, EachPageShowsItsSections) {
    struct Case {
        HostControlCenterPage page;
        bool quick, devices, displays;
        // Position of the page in the picker's options, which must keep the order overview,
        // displays, audio.
        std::size_t selected;
    };
    const Case cases[] = {
        {HostControlCenterPage::overview, true, true, false, 0},
        {HostControlCenterPage::displays, true, false, true, 1},
        {HostControlCenterPage::audio, false, false, false, 2},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot s;
        HostRootViewState v;
        v.controlCenterPage = c.page;
        const auto p = presentControlCenterSheet(s, v);
        EXPECT_EQ(p.quickSwitching.has_value(), c.quick) << caseName(c.page);
        EXPECT_EQ(p.connectedDevices.has_value(), c.devices) << caseName(c.page);
        EXPECT_EQ(p.displayCards.has_value(), c.displays) << caseName(c.page);
        EXPECT_EQ(p.page.selected, c.selected);
        EXPECT_EQ(p.page.objectName, "host.control-center.page");
        ASSERT_EQ(p.page.options.size(), 3u);
        EXPECT_EQ(p.page.options[0].title, "전체");
        EXPECT_EQ(p.page.options[1].title, "화면");
        EXPECT_EQ(p.page.options[2].title, "음향");
    }
}

// The limit is 2 without the beta and 4 with it, so the same count of 0 reads 0/2 or 0/4. The
// colour changes before the limit is reached: 3/4 is already orange.
TEST(ControlCenterSheet, TheFooterCountsAgainstTheLimitAndTurnsOrangeFromThree) {
    struct Case {
        int count;
        bool beta;
        const char* text;
        ColourRole colour;
    };
    const Case cases[] = {
        {0, false, "연결 0/2", ColourRole::secondary},
        {0, true, "연결 0/4", ColourRole::secondary},
        {3, true, "연결 3/4", ColourRole::orange},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot s;
        s.mediaSessionCount = c.count;
        s.state.multiReceiverBetaEnabled = c.beta;
        const auto p = presentControlCenterSheet(s, {});
        EXPECT_EQ(p.count.text, c.text);
        EXPECT_EQ(p.count.colour, c.colour) << c.text;
    }
    HostWindowSnapshot empty;
    // A default view state opens on the overview page, which is why the connected devices section
    // is expected here even with no device.
    const auto overview = presentControlCenterSheet(empty, {});
    ASSERT_TRUE(overview.connectedDevices);
    EXPECT_TRUE(overview.connectedDevices->empty);
}

TEST(ControlCenterSheet, DoneAndThePickerChangeOnlyTheViewState) {
    HostWindowSnapshot s;
    HostRootViewState v;
    v.isShowingControlCenter = true;
    testing::FakeWindowActions actions;
    testing::ScriptedSavePaths paths;
    const auto p = presentControlCenterSheet(s, v);
    // Option 2 is the audio page. The view state is passed by reference, so the change lands in v,
    // while p still describes the sheet as it was before the command.
    performWindowCommand(p.page.options[2].command, {v, s, actions, paths});
    EXPECT_EQ(v.controlCenterPage, HostControlCenterPage::audio);
    performWindowCommand(p.done.command, {v, s, actions, paths});
    EXPECT_FALSE(v.isShowingControlCenter);
    // The page survives closing.
    EXPECT_EQ(v.controlCenterPage, HostControlCenterPage::audio);
    // Neither command may reach the model: the page and the open sheet are matters of the view
    // state alone.
    EXPECT_TRUE(actions.calls.empty());
}

// The hook compares the selection with the list it is handed, so it must run after the list
// changes. While B is present the selection stays; once B is gone it becomes empty, and does not
// jump to another device.
TEST(ControlCenterSheet, ADeviceThatLeavesWhileOpenLosesItsSelection) {
    HostRootViewState v;
    ControlCenterSelectionHook hook;
    std::vector<ControlCenterNodeSummary> nodes = {testing::node(1, "A"), testing::node(2, "B")};
    showControlCenter(v, HostControlCenterPage::overview, nodes);
    v.selectedControlNodeID = deviceID(2);
    hook.observe(v, nodes);
    EXPECT_EQ(v.selectedControlNodeID, deviceID(2));
    nodes.pop_back();
    hook.observe(v, nodes);
    EXPECT_EQ(v.selectedControlNodeID, std::nullopt);
    // With nothing selected, a step forward lands on A, the one device left.
    stepQuickControlTarget(v, nodes, 1);
    EXPECT_EQ(v.selectedControlNodeID, deviceID(1));
}

// The UUID is parsed from upper case and has letters in it, so a name built without lowering the
// case would fail. UI lookups by object name depend on this exact spelling.
TEST(PerDeviceIdentifiers, EndInTheLowerCaseUUID) {
    HostWindowSnapshot s;
    auto n = testing::node(1, "iPad");
    n.id = DeviceID{*Uuid::parse("A1B2C3D4-0000-4000-8000-0000000000EF")};
    n.sessionPhase = DeviceSessionConnectionPhase::ready;
    s.controlCenterNodes = {n};
    const auto devices = presentConnectedDevices(s, {});
    EXPECT_EQ(devices.cards[0].mode->objectName,
              "host.control-center.session-mode.a1b2c3d4-0000-4000-8000-0000000000ef");
    ConnectedDisplaySummary d;
    // The display and the node share one ID, so both names end in the same UUID. The last argument
    // of the call below, connected-display, becomes the middle part of the name.
    d.id = n.id;
    EXPECT_EQ(presentSpeakerRoleControl(s, d, &n, "connected-display").button.objectName,
              "host.connected-display.add-speaker.a1b2c3d4-0000-4000-8000-0000000000ef");
}

// The three flags stand side by side and would swap without a compile error, so keep the order
// main, calibrated, current in calls.
HeadPointerScreenChoice choice(int n, std::string name, bool main, bool calibrated, bool current) {
    return {deviceID(n), std::move(name), main, calibrated, current};
}

TEST(HeadPointerSection, OffShowsOnlyTheHeaderAndTheStatus) {
    HostWindowSnapshot s;
    s.state.headPointerFocusEnabled = false;
    // One screen is offered on purpose, so the empty card list below is due to the switch and not
    // to a lack of screens.
    s.deviceControls.headPointerScreenChoices = {
        choice(0, "컴퓨터 기본 모니터", true, false, false)};
    const auto p = presentHeadPointerSection(s);
    EXPECT_FALSE(p.cardsShown);
    EXPECT_TRUE(p.cards.empty());
    EXPECT_FALSE(p.enabled.checked);
    EXPECT_EQ(p.status.lines, 3);
    EXPECT_EQ(p.status.symbol, "viewfinder");
}

// A computer without a head tracker: the section says so, the switch only
// turns off what was left on, and nothing offers a permission to grant.
TEST(HeadPointerSection, WithoutAHeadTrackerTheSectionSaysSo) {
    HostWindowSnapshot s;
    s.deviceControls.hasHeadTracker = false;
    // Permission is blocked from the start and stays so. The button must still be hidden while
    // there is no tracker, and it appears once hasHeadTracker is set further down.
    s.deviceControls.isHeadphoneMotionPermissionBlocked = true;
    auto p = presentHeadPointerSection(s);
    EXPECT_EQ(p.caption, "이 컴퓨터에는 머리 추적 장치가 없습니다");
    EXPECT_FALSE(p.enabled.enabled);
    EXPECT_FALSE(p.permissionButtonShown);
    // A switch left on stays operable without a tracker, since otherwise the user could not turn
    // it off.
    s.state.headPointerFocusEnabled = true;
    p = presentHeadPointerSection(s);
    EXPECT_TRUE(p.enabled.enabled);
    s.deviceControls.hasHeadTracker = true;
    p = presentHeadPointerSection(s);
    EXPECT_EQ(p.caption, "눈동자 추적이 아닌 머리 방향 보조 기능");
    EXPECT_TRUE(p.permissionButtonShown);
}

TEST(HeadPointerSection, CardsFollowTheModelsChoicesAndFlags) {
    HostWindowSnapshot s;
    s.state.headPointerFocusEnabled = true;
    s.state.headPointerFocusCandidateID = deviceID(2);
    s.deviceControls.headPointerScreenChoices = {choice(0, "컴퓨터 기본 모니터", true, true, false),
                                                 choice(2, "거실 iPad", false, false, true)};
    // Whether a card can be used depends on this list, not on its calibrated flag. Screen 0 is
    // registered and offers to register again, but is missing here, so its card is disabled;
    // screen 2 is listed and enabled.
    s.deviceControls.headPointerRegistrableScreenIDs = {deviceID(2)};
    auto p = presentHeadPointerSection(s);
    ASSERT_EQ(p.cards.size(), 2u);
    EXPECT_EQ(p.status.symbol, "scope");
    EXPECT_EQ(p.cards[0].symbol, "display");
    EXPECT_EQ(p.cards[0].detail, "방향 등록됨 · 다시 등록");
    EXPECT_EQ(p.cards[0].stateSymbol, "checkmark.circle.fill");
    EXPECT_FALSE(p.cards[0].enabled);
    EXPECT_EQ(p.cards[1].symbol, "ipad.landscape");
    EXPECT_EQ(p.cards[1].symbolColour, ColourRole::blue);
    EXPECT_EQ(p.cards[1].detail, "정면을 보고 방향 등록");
    EXPECT_TRUE(p.cards[1].enabled);
    EXPECT_TRUE(p.cards[1].current);
    // No registration yet: the reset is disabled; after one it is enabled.
    EXPECT_FALSE(p.reset.enabled);
    // The reset button follows this set in the state. Screen 0 was already marked calibrated in
    // its choice above, and that alone did not enable the reset.
    s.state.headPointerCalibratedDisplayIDs = {deviceID(0)};
    p = presentHeadPointerSection(s);
    EXPECT_TRUE(p.reset.enabled);
    EXPECT_FALSE(p.permissionButtonShown);
    s.deviceControls.isHeadphoneMotionPermissionBlocked = true;
    // Emptying the list must disable both cards, screen 2 included, although the choices
    // themselves have not changed.
    s.deviceControls.headPointerRegistrableScreenIDs.clear();
    p = presentHeadPointerSection(s);
    EXPECT_TRUE(p.permissionButtonShown);
    EXPECT_EQ(p.permission.command,
              (HostWindowCommand{WindowCommand::OpenPrivacySettings{
                  "Privacy_Motion", "머리 추적 접근 설정을 열지 못했습니다."}}));
    for (const auto& card : p.cards) EXPECT_FALSE(card.enabled);
}

TEST(HeadPointerSection, TheControlsCallTheModel) {
    HostWindowSnapshot s;
    s.state.headPointerFocusEnabled = true;
    s.deviceControls.headPointerScreenChoices = {
        choice(0, "컴퓨터 기본 모니터", true, false, false)};
    const auto p = presentHeadPointerSection(s);
    HostRootViewState v;
    testing::FakeWindowActions actions;
    testing::ScriptedSavePaths paths;
    // The commands are run straight from the presentation without looking at the enabled flags, so
    // this checks where each control leads, not whether it can be pressed. whenOff is the command
    // for turning the switch off.
    performWindowCommand(p.enabled.whenOff, {v, s, actions, paths});
    performWindowCommand(p.cards[0].registerDirection, {v, s, actions, paths});
    performWindowCommand(p.reset.command, {v, s, actions, paths});
    // One call for each command, in the order they were run; the card passes the ID of its own
    // screen.
    EXPECT_EQ(actions.calls,
              (std::vector<std::string>{"setHeadPointerFocusEnabled off",
                                        "registerHeadPointerDirection " + deviceID(0).description(),
                                        "resetHeadPointerRegistrations"}));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
