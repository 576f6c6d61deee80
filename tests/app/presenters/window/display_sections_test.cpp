/*
 * Checks how the quick display switcher, the display cards and the speaker control are built from
 * a snapshot and view state, and what their commands then do. The tests fill a HostWindowSnapshot
 * by hand, call a present function and compare the texts, enabled flags and menu items it returns.
 * Where behaviour matters, a command is taken out of the presentation and run through Rig. Its
 * effect then shows either in the view state or as a line in the recorded calls. Recorded
 * operations leave the snapshot as it was, so a test edits it and presents again to see a new
 * state.
 */
#include <gtest/gtest.h>

#include "app/presenters/window/displays/displays_page_presenter.hpp"
#include "app/presenters/window/host_window_command.hpp"
#include "tests/app/presenters/window/fake_window_actions.hpp"
#include "tests/app/presenters/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace DeviceControl;
using testing::deviceID;

// Builds a node in the ready phase whose active and ready roles are equal, so no role is still
// being prepared. A test that needs a role in preparation has to overwrite readyRoles afterwards,
// as the speaker test does.
ControlCenterNodeSummary target(int n, std::string name, DeviceSessionRoles roles,
                                std::optional<DisplayPresentationMode> mode) {
    auto out = testing::node(n, std::move(name));
    out.activeRoles = roles;
    out.readyRoles = roles;
    out.sessionPhase = DeviceSessionConnectionPhase::ready;
    out.presentationMode = mode;
    return out;
}

// Holds all that a command may read or change. The members outlive a single command, so a
// selection made by one perform is the starting point of the next, and calls pile up in order.
struct Rig {
    HostWindowSnapshot snapshot;
    HostRootViewState viewState;
    testing::FakeWindowActions actions;
    testing::ScriptedSavePaths paths;

    void perform(const HostWindowCommand& command) {
        // The context is put together anew for each command from the current members. Edits to the
        // snapshot or the selection between two calls therefore reach commands that were taken
        // from an earlier presentation.
        performWindowCommand(command, {viewState, snapshot, actions, paths});
    }
};

TEST(QuickDisplaySwitching, TheRingWrapsBothWaysThroughTheMainMonitor) {
    Rig rig;
    rig.snapshot.controlCenterNodes = {
        target(1, "하나", DeviceSessionRoles::display, DisplayPresentationMode::extended),
        target(2, "둘", DeviceSessionRoles::display, DisplayPresentationMode::extended)};
    // Both commands are taken once, while nothing is selected, and reused below. They must work
    // out their step when performed: a target fixed at this point would make the loop visit device
    // 1 three times.
    const auto next = presentQuickDisplaySwitching(rig.snapshot, rig.viewState).next.command;
    const auto previous =
        presentQuickDisplaySwitching(rig.snapshot, rig.viewState).previous.command;
    std::vector<std::optional<DeviceID>> visited;
    // Three steps close the ring of two devices and the main monitor: none to 1, 1 to 2, and 2
    // back to none, which stands for the main monitor.
    for (int i = 0; i < 3; ++i) {
        rig.perform(next);
        visited.push_back(rig.viewState.selectedControlNodeID);
    }
    EXPECT_EQ(visited,
              (std::vector<std::optional<DeviceID>>{deviceID(1), deviceID(2), std::nullopt}));
    // Going back from the main monitor wraps to the last node, so the result is 2 and not 1.
    rig.perform(previous);
    EXPECT_EQ(rig.viewState.selectedControlNodeID, deviceID(2));

    // A target that left counts as the main monitor.
    rig.viewState.selectedControlNodeID = deviceID(9);
    // Device 9 is not among the nodes, so the step starts from the main monitor and lands on the
    // first node.
    rig.perform(next);
    EXPECT_EQ(rig.viewState.selectedControlNodeID, deviceID(1));

    // With no device both keep the main monitor.
    rig.snapshot.controlCenterNodes.clear();
    // The step above left device 1 selected. Clearing it starts this part at the main monitor,
    // which is now the ring's only stop.
    rig.viewState.selectedControlNodeID.reset();
    rig.perform(next);
    EXPECT_EQ(rig.viewState.selectedControlNodeID, std::nullopt);
    rig.perform(previous);
    EXPECT_EQ(rig.viewState.selectedControlNodeID, std::nullopt);
}

TEST(QuickDisplaySwitching, TheTargetDecidesTheButtonsAndTheNote) {
    using R = DeviceSessionRoles;
    using M = DisplayPresentationMode;
    // One row gives the node, the selection and the permission, then the expected result. An empty
    // node means an empty node list. The windows flag covers both window buttons, and noteColour
    // and noteSymbol count only when a note is expected.
    struct Case {
        const char* what;
        std::optional<ControlCenterNodeSummary> node;
        // Selects device 9 with no node behind it, which sets a vanished target apart from the
        // main monitor.
        bool selectStale;
        bool accessibility;
        const char* cursorLabel;
        bool cursor;
        bool windows;
        std::optional<std::string> note;
        ColourRole noteColour;
        const char* noteSymbol;
    };
    // The rows separate rules that could be mixed up. The stale target keeps the label for a
    // device but has a disabled button, so label and enabling are decided apart. Without
    // accessibility only the window moves go off, while the cursor move stays on. The mirrored row
    // also has the audio role, yet must get the mirroring note and not the speaker one.
    const Case cases[] = {
        {"main monitor", std::nullopt, false, true, "커서 컴퓨터로", true, false, std::nullopt,
         ColourRole::secondary, ""},
        {"stale target", std::nullopt, true, true, "커서 이 화면으로", false, false, std::nullopt,
         ColourRole::secondary, ""},
        {"extended with access", target(1, "iPad", R::display, M::extended), false, true,
         "커서 이 화면으로", true, true, "커서 이동과 창 이동은 서로 독립적으로 실행됩니다.",
         ColourRole::secondary, "info.circle"},
        {"extended without access", target(1, "iPad", R::display, M::extended), false, false,
         "커서 이 화면으로", true, false,
         "커서 외 창 이동에는 컴퓨터의 입력 제어 권한이 필요합니다.", ColourRole::orange,
         "info.circle"},
        {"mirrored", target(1, "iPad", R::displayAndAudio, M::mirrored), false, true,
         "커서 이 화면으로", false, false,
         "iPad은 미러링 중이어서 독립 커서·창 이동 대상이 아닙니다.", ColourRole::orange,
         "info.circle"},
        {"speaker", target(1, "iPad", R::audio, std::nullopt), false, true, "커서 이 화면으로",
         false, false, "iPad은 스피커 전용입니다. 음향 탭에서 채널과 그룹 음량을 제어하세요.",
         ColourRole::orange, "speaker.wave.2.circle"},
        {"sensor", target(1, "iPhone", R::calibrationSensor, std::nullopt), false, true,
         "커서 이 화면으로", false, false,
         "iPhone은 카메라·마이크 보정 전용입니다. 화면과 스피커 슬롯을 사용하지 않습니다.",
         ColourRole::orange, "speaker.wave.2.circle"},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot s;
        s.state.accessibilityAuthorized = c.accessibility;
        HostRootViewState v;
        if (c.node) {
            s.controlCenterNodes = {*c.node};
            // The node must be both listed and selected; listing it alone would leave the main
            // monitor as the target and the row would test the wrong case.
            v.selectedControlNodeID = c.node->id;
        }
        if (c.selectStale) v.selectedControlNodeID = deviceID(9);
        const auto p = presentQuickDisplaySwitching(s, v);
        EXPECT_EQ(p.moveCursor.text, c.cursorLabel) << c.what;
        EXPECT_EQ(p.moveCursor.enabled, c.cursor) << c.what;
        EXPECT_EQ(p.sendWindow.enabled, c.windows) << c.what;
        EXPECT_EQ(p.returnWindow.enabled, c.windows) << c.what;
        // The free function has to agree with the two buttons, so that other callers asking the
        // same question get the answer the buttons show.
        EXPECT_EQ(canMoveWindowsOfQuickTarget(s, v), c.windows) << c.what;
        // Stops the test on a mismatch. Past this line a present p.note implies a present c.note,
        // which makes the dereference below valid.
        ASSERT_EQ(p.note.has_value(), c.note.has_value()) << c.what;
        if (p.note) {
            EXPECT_EQ(p.note->text, *c.note) << c.what;
            EXPECT_EQ(p.note->colour, c.noteColour) << c.what;
            EXPECT_EQ(p.note->symbol, c.noteSymbol) << c.what;
        }
    }
}

TEST(QuickDisplaySwitching, TheMenuListsTheMainMonitorFirstAndTheMovesCallTheModel) {
    Rig rig;
    rig.snapshot.state.accessibilityAuthorized = true;
    rig.snapshot.controlCenterNodes = {
        target(1, "iPad", DeviceSessionRoles::display, DisplayPresentationMode::extended)};
    auto p = presentQuickDisplaySwitching(rig.snapshot, rig.viewState);
    ASSERT_EQ(p.target.options.size(), 2u);
    EXPECT_EQ(p.target.options[0].title, "컴퓨터 기본 모니터");
    EXPECT_EQ(p.target.selected, 0u);
    // The target is still the main monitor, so this command brings the cursor back and gives the
    // first recorded line.
    rig.perform(p.moveCursor.command);
    // Picking an option changes only the selection in the view state; the expected list below
    // holds no line for it.
    rig.perform(p.target.options[1].command);
    // The commands depend on the selected target, so the presentation is built again. The same
    // cursor button now moves the cursor to device 1.
    p = presentQuickDisplaySwitching(rig.snapshot, rig.viewState);
    EXPECT_EQ(p.target.selected, 1u);
    rig.perform(p.moveCursor.command);
    rig.perform(p.sendWindow.command);
    rig.perform(p.returnWindow.command);
    const auto id = deviceID(1).description();
    // Sending a window is recorded as a pull towards the device, and returning it as a transfer to
    // the Mac's primary display. The order is that of the performs above.
    EXPECT_EQ(rig.actions.calls,
              (std::vector<std::string>{"returnCursorToMainDisplay", "moveCursorToDisplay " + id,
                                        "pullFocusedWindow " + id,
                                        "transferFocusedWindow " + id + " macPrimaryDisplay"}));
}

// Gives a display whose negotiated limits equal its current mode, 2732 pixels and 120 Hz. Both
// lines of a card thus have known numbers, and only the presentation mode differs between callers.
ConnectedDisplaySummary screen(int n, DisplayPresentationMode mode) {
    auto d = testing::display(n, "거실 iPad");
    d.presentationMode = mode;
    d.mode.pixelWidth = 2732;
    d.mode.pixelHeight = 2048;
    d.mode.refreshRate = 120;
    d.hardwareNegotiation.maximumStreamPixelDimension = 2732;
    d.hardwareNegotiation.maximumRefreshRate = 120;
    return d;
}

TEST(DisplayDeviceCards, WithoutADisplayOnlyThePlaceholderShowsEvenWithSpeakers) {
    HostWindowSnapshot s;
    // The speaker is a control centre node, but connectedDisplays stays empty, and that must be
    // enough for the placeholder to appear.
    s.controlCenterNodes = {target(1, "스피커", DeviceSessionRoles::audio, std::nullopt)};
    const auto p = presentDisplayDeviceCards(s);
    EXPECT_TRUE(p.empty);
    EXPECT_EQ(p.emptyTitle, "화면 역할 기기가 없습니다");
    EXPECT_TRUE(p.cards.empty());
}

TEST(DisplayDeviceCards, MirroringAndAccessibilityGateTheControls) {
    struct Case {
        DisplayPresentationMode mode;
        bool accessibility;
        bool cursor, send, quality, returnWindow, note;
        const char* presentation;
    };
    // Row two shows that missing accessibility turns off only sending and returning a window. Row
    // three keeps the permission and still loses cursor, send, quality and return, so mirroring
    // alone must disable them.
    const Case cases[] = {
        {DisplayPresentationMode::extended, true, true, true, true, true, false, "미러링으로…"},
        {DisplayPresentationMode::extended, false, true, false, true, false, false, "미러링으로…"},
        {DisplayPresentationMode::mirrored, true, false, false, false, false, true,
         "확장 화면으로"},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot s;
        s.state.accessibilityAuthorized = c.accessibility;
        s.state.connectedDisplays = {screen(1, c.mode)};
        const auto p = presentDisplayDeviceCards(s);
        ASSERT_EQ(p.cards.size(), 1u);
        const auto& card = p.cards[0];
        EXPECT_EQ(card.cursor.enabled, c.cursor) << c.presentation;
        EXPECT_EQ(card.sendWindow.enabled, c.send) << c.presentation;
        EXPECT_EQ(card.quality.enabled, c.quality) << c.presentation;
        EXPECT_TRUE(card.brightness.enabled);
        // The size is asserted before the indexing below. Item 0 returns a window and follows the
        // row; items 1 and 2, reset and disconnect, stay enabled in all three rows.
        ASSERT_EQ(card.more.items.size(), 3u);
        EXPECT_EQ(card.more.items[0].enabled, c.returnWindow) << c.presentation;
        EXPECT_TRUE(card.more.items[1].enabled);
        EXPECT_TRUE(card.more.items[2].enabled);
        EXPECT_TRUE(card.more.items[2].dividerBefore);
        EXPECT_EQ(card.mirroredNote.has_value(), c.note);
        EXPECT_EQ(card.presentation.text, c.presentation);
    }
}

TEST(DisplayDeviceCards, LinesAndTheirNumbersAreWrittenOnce) {
    HostWindowSnapshot s;
    auto d = screen(1, DisplayPresentationMode::extended);
    s.state.connectedDisplays = {d};
    // The card is copied out of the temporary presentation, so it can be read after that
    // presentation is gone.
    auto card = presentDisplayDeviceCards(s).cards[0];
    EXPECT_EQ(card.modeLine, "2732\u00D72048 · 120 Hz");
    EXPECT_EQ(card.capLine, "자동 상한 · 2732px · 120 Hz · H.264 호환");
    EXPECT_EQ(card.cursor.accessibleName, "거실 iPad 화면으로 커서 이동");
    EXPECT_EQ(card.sendWindow.accessibleName, "활성 창을 거실 iPad 화면으로 보내기");
    d.hardwareNegotiation.supportsHEVC = true;
    // d is a separate copy, so the changed value has to be stored in the snapshot again before
    // presenting. Only the codec at the end of the cap line may differ.
    s.state.connectedDisplays = {d};
    card = presentDisplayDeviceCards(s).cards[0];
    EXPECT_EQ(card.capLine, "자동 상한 · 2732px · 120 Hz · HEVC");
}

TEST(DisplayDeviceCards, BrightnessChecksOnlyAnExactOption) {
    struct Case {
        std::optional<double> stored;
        const char* label;
        int checked;  // index into the items, -1 none
    };
    // The label shows the stored value even when no option matches: 0.6 reads 60% with nothing
    // checked, while 0.85 reads 85% and checks item 3. No stored value checks item 0. NaN equals
    // no option, so nothing is checked and the label falls back to 0%.
    const Case cases[] = {
        {std::nullopt, "기기 밝기", 0}, {0.85, "85%", 3}, {0.6, "60%", -1}, {1.0, "100%", 4},
        {std::nan(""), "0%", -1},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot s;
        auto d = screen(1, DisplayPresentationMode::extended);
        d.appearance.panelBrightness = c.stored;
        s.state.connectedDisplays = {d};
        const auto menu = presentDisplayDeviceCards(s).cards[0].brightness;
        EXPECT_EQ(menu.text, c.label);
        ASSERT_EQ(menu.items.size(), 5u);
        EXPECT_EQ(menu.items[1].text, "50%");
        // All five items are compared, so a second checkmark would fail too. With checked at -1 no
        // index matches, and the plain circle is expected throughout.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(menu.items[static_cast<std::size_t>(i)].symbol,
                      i == c.checked ? "checkmark.circle.fill" : "circle")
                << c.label << " item " << i;
        }
    }
}

TEST(DisplayDeviceCards, ControlsAskOrCallAsTheyShould) {
    Rig rig;
    auto extended = screen(1, DisplayPresentationMode::extended);
    auto mirrored = screen(2, DisplayPresentationMode::mirrored);
    rig.snapshot.state.connectedDisplays = {extended, mirrored};
    rig.snapshot.state.accessibilityAuthorized = true;
    const auto p = presentDisplayDeviceCards(rig.snapshot);
    // One press does two things: it selects the device in the view state and calls the model.
    rig.perform(p.cards[0].cursor.command);
    EXPECT_EQ(rig.viewState.selectedControlNodeID, deviceID(1));
    // Going from extended to mirrored only stores the display in the view state and makes no model
    // call. The opposite direction, on the second card, calls changePresentationMode at once.
    rig.perform(p.cards[0].presentation.command);
    EXPECT_EQ(rig.viewState.controlCenterDisplayToMirror, extended);
    rig.perform(p.cards[1].presentation.command);
    rig.perform(*p.cards[0].brightness.items[0].command);
    rig.perform(*p.cards[0].quality.items[1].command);
    rig.perform(*p.cards[0].more.items[1].command);
    // Disconnecting likewise only notes the device; no disconnectReceiver line is expected below.
    rig.perform(*p.cards[0].more.items[2].command);
    EXPECT_EQ(rig.viewState.controlCenterDisconnectID, deviceID(1));
    const auto one = deviceID(1).description();
    EXPECT_EQ(rig.actions.calls,
              (std::vector<std::string>{
                  "moveCursorToDisplay " + one,
                  "changePresentationMode " + deviceID(2).description() + " extended",
                  "setDisplayPanelBrightness (none) " + one, "setQualityCap lowLatency " + one,
                  "resetDisplayAppearance " + one}));
}

TEST(SpeakerRoleControl, TheNodeDecidesTheElementAndIdentifiersCarryThePrefix) {
    using Kind = SpeakerRoleControlPresentation::Kind;
    using R = DeviceSessionRoles;
    struct Case {
        const char* what;
        bool hasNode;
        R active, ready;
        bool failed, upgrading, available;
        Kind kind;
        const char* text;
    };
    // A missing audio role gives add, with a different text and a disabled button while an upgrade
    // runs. Audio that is active but not ready gives preparing, or retry once a failure is noted.
    // Audio in both sets leaves nothing to offer, and neither does a missing node.
    const Case cases[] = {
        {"no node", false, R::display, R::display, false, false, true, Kind::none, ""},
        {"display only", true, R::display, R::display, false, false, true, Kind::add,
         "현재 연결에 스피커 추가 및 켜기"},
        {"upgrading", true, R::display, R::display, false, true, false, Kind::add,
         "스피커 보안 통로 준비 중…"},
        {"preparing", true, R::displayAndAudio, R::display, false, false, false, Kind::preparing,
         ""},
        {"failed", true, R::displayAndAudio, R::display, true, false, true, Kind::retry,
         "화면 유지하고 스피커 다시 준비"},
        {"ready", true, R::displayAndAudio, R::displayAndAudio, false, false, false, Kind::none,
         ""},
    };
    const auto d = screen(1, DisplayPresentationMode::extended);
    for (const auto& c : cases) {
        HostWindowSnapshot s;
        auto n = target(1, "iPad", c.active, DisplayPresentationMode::extended);
        // Overrides the equal roles set by target, which is what creates the gap between active
        // and ready in the preparing and failed rows.
        n.readyRoles = c.ready;
        if (c.failed) s.state.speakerRolePreparationFailedReceiverIDs = {d.id};
        if (c.upgrading) s.state.speakerRoleUpgradeReceiverIDs = {d.id};
        // One flag fills both sets, so the same column can drive the enabled state of the add
        // button and of the retry button.
        if (c.available) {
            s.deviceControls.speakerRoleUpgradeAvailableIDs = {d.id};
            s.deviceControls.speakerRolePreparationRetryAvailableIDs = {d.id};
        }
        const auto p = presentSpeakerRoleControl(s, d, c.hasNode ? &n : nullptr, "control-center");
        EXPECT_EQ(p.kind, c.kind) << c.what;
        // The other kinds are checked by kind alone; their text column is a filler.
        if (c.kind == Kind::add || c.kind == Kind::retry) {
            EXPECT_EQ(p.button.text, c.text) << c.what;
            EXPECT_EQ(p.button.enabled, c.available) << c.what;
        }
    }
    HostWindowSnapshot s;
    auto n = target(1, "iPad", R::display, DisplayPresentationMode::extended);
    // Written out as a literal so that the test fixes the exact identifier text. The two checks
    // below differ only in the prefix, which keeps the same button distinct in two places of the
    // window.
    const std::string lower = "00000000-0000-4000-8000-000000000001";
    EXPECT_EQ(presentSpeakerRoleControl(s, d, &n, "control-center").button.objectName,
              "host.control-center.add-speaker." + lower);
    EXPECT_EQ(presentSpeakerRoleControl(s, d, &n, "connected-display").button.objectName,
              "host.connected-display.add-speaker." + lower);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
