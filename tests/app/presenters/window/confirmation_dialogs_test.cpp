/*
 * Drives the confirmation dialogs from the state that opens them to the model calls they end in. A
 * test sets a field of the view state or a value in the window snapshot, lets
 * presentConfirmationDialogs build dialogs from the two, and answers one through a
 * HostDialogSession with choose or close. The fake actions record model calls as text, so the
 * checks compare strings. Presentations are snapshots: a session keeps answering the dialog it was
 * given, and a later change of state shows only after the dialogs are built again.
 */
#include <gtest/gtest.h>

#include "app/presenters/window/confirmation_dialogs_presenter.hpp"
#include "tests/app/presenters/window/fake_window_actions.hpp"
#include "tests/app/presenters/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::deviceID;
using testing::FakeWindowActions;
using testing::ScriptedSavePaths;

// Keeps the state, the fake model and the save paths of one run together. The presenter reads the
// window held inside the fake actions, and commands get that same window, so a test edits
// actions.window to change what the next build shows.
struct Rig {
    HostRootViewState viewState;
    FakeWindowActions actions;
    ScriptedSavePaths savePaths;

    std::vector<HostDialogPresentation> dialogs() const {
        return presentConfirmationDialogs(actions.window, viewState);
    }
    // The view state has to reach the command by reference, since the tests look for cleared
    // fields in this Rig's own copy after a choice.
    HostWindowCommandContext context() { return {viewState, actions.window, actions, savePaths}; }
};

// One row per dialog that the window's own state opens: how to open it, the
// choice that confirms it, the one call the choice makes, and whether the
// field is clear afterwards.
struct DialogCase {
    HostDialogID id;
    std::function<void(HostRootViewState&)> open;
    std::string title;
    // Compared with the button titles character for character, including the curly quotes around a
    // device name.
    std::string choice;
    // The text the fake records: the call's name, then its arguments separated by spaces.
    std::string call;
    std::function<bool(const HostRootViewState&)> isOpen;
};

// Builds the table anew on each call. The lambdas that need a device capture it by value, because
// they run after these locals are gone. The two mirror rows share title, choice and call, so only
// the dialog id and the field they clear tell them apart.
std::vector<DialogCase> dialogCases() {
    // The markup in the name must come out unchanged in the button titles, as plain characters.
    const auto display = testing::display(11, "Studio <b>iPad</b>");
    const auto speaker = testing::session(12, "Kitchen", 2);
    const auto record = testing::trustRecord(13, "Den iPad");
    return {
        {HostDialogID::mirror, [=](auto& s) { s.displayToMirror = display; },
         "컴퓨터 주 화면을 이 기기에 미러링할까요?", "‘Studio <b>iPad</b>’에 미러링",
         "changePresentationMode " + display.id.description() + " mirrored",
         [](const auto& s) { return s.displayToMirror.has_value(); }},
        {HostDialogID::stereoTest, [](auto& s) { s.isConfirmingStereoTest = true; },
         "낮은 음량의 스피커 위치 식별음을 재생할까요?", "3초 후 좌우 확인음 시작",
         "startSpeakerIdentificationTest", [](const auto& s) { return s.isConfirmingStereoTest; }},
        {HostDialogID::speakerDisplayPlacement,
         [](auto& s) { s.isConfirmingSpeakerDisplayPlacement = true; },
         "스피커 좌·우를 확장 화면에도 적용할까요?", "기존 화면 배치를 바꾸고 적용",
         "applyConfirmedSpeakerPlacementToDisplays",
         [](const auto& s) { return s.isConfirmingSpeakerDisplayPlacement; }},
        {HostDialogID::synchronizedPulse,
         [](auto& s) { s.isConfirmingSynchronizedPulseTest = true; },
         "모든 기기에서 낮은 음량의 동기화 펄스를 재생할까요?", "1초 뒤 공통 시각에 재생",
         "startSurroundGroupPulse",
         [](const auto& s) { return s.isConfirmingSynchronizedPulseTest; }},
        {HostDialogID::disconnectDisplay, [=](auto& s) { s.displayToDisconnect = display; },
         "이 확장 화면의 연결을 종료할까요?", "‘Studio <b>iPad</b>’ 안전하게 종료",
         "disconnectReceiver " + display.id.description(),
         [](const auto& s) { return s.displayToDisconnect.has_value(); }},
        {HostDialogID::disconnectAudioOnly,
         [=](auto& s) { s.audioOnlySessionToDisconnect = speaker; }, "이 스피커 연결을 종료할까요?",
         "‘Kitchen’ 안전하게 종료", "disconnectReceiver " + speaker.id.description(),
         [](const auto& s) { return s.audioOnlySessionToDisconnect.has_value(); }},
        {HostDialogID::trustReset, [](auto& s) { s.isConfirmingTrustReset = true; },
         "신뢰 기기 기록을 모두 삭제할까요?", "모두 삭제", "resetTrustedDevices",
         [](const auto& s) { return s.isConfirmingTrustReset; }},
        {HostDialogID::trustRecordRemoval, [=](auto& s) { s.trustRecordToRemove = record; },
         "이 기기의 신뢰 기록을 삭제할까요?", "‘Den iPad’ 삭제",
         "removeTrustedDevice Den iPad " + record.deviceID.description(),
         [](const auto& s) { return s.trustRecordToRemove.has_value(); }},
        {HostDialogID::controlCenterMirror,
         [=](auto& s) { s.controlCenterDisplayToMirror = display; },
         "컴퓨터 주 화면을 이 기기에 미러링할까요?", "‘Studio <b>iPad</b>’에 미러링",
         "changePresentationMode " + display.id.description() + " mirrored",
         [](const auto& s) { return s.controlCenterDisplayToMirror.has_value(); }},
    };
}

// Returns the first button with this title. A miss is recorded with ADD_FAILURE, since an ASSERT
// macro cannot return from a function that yields a value, and the result is then buttons.size(),
// one past the last button.
std::size_t buttonIndex(const HostDialogPresentation& dialog, const std::string& title) {
    for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
        if (dialog.buttons[i].title == title) return i;
    }
    ADD_FAILURE() << "no button " << title << " in " << dialog.title;
    return dialog.buttons.size();
}

TEST(ConfirmationDialogs, AConfirmationCallsTheModelOnceWithTheCapturedValueAndClearsItsField) {
    for (const auto& c : dialogCases()) {
        Rig rig;
        c.open(rig.viewState);
        const auto dialogs = rig.dialogs();
        // Fatal, because front() on an empty vector is undefined. Exactly one dialog also shows
        // that opening this field opens no other.
        ASSERT_EQ(dialogs.size(), 1u) << c.title;
        const auto& dialog = dialogs.front();
        EXPECT_EQ(dialog.id, c.id);
        EXPECT_EQ(dialog.title, c.title);
        EXPECT_EQ(dialog.buttons.back().role, HostDialogButtonRole::cancel) << c.title;
        HostDialogSession session(dialog);
        // The device is gone by the time the user confirms: the stored value
        // still goes to the model, which handles a device no longer there.
        rig.actions.window.controlCenterNodes.clear();
        session.choose(buttonIndex(dialog, c.choice), rig.context());
        // Comparing the whole list catches a second call or a wrong argument as well as a missing
        // call.
        EXPECT_EQ(rig.actions.calls, std::vector<std::string>{c.call}) << c.title;
        EXPECT_FALSE(c.isOpen(rig.viewState)) << c.title;
        // The close that follows a choice changes nothing more.
        session.close(rig.context());
        // A session that has been answered takes no second answer: choosing button 0 now must
        // leave the count at one.
        session.choose(0, rig.context());
        EXPECT_EQ(rig.actions.calls.size(), 1u) << c.title;
        EXPECT_TRUE(rig.dialogs().empty()) << c.title;
    }
}

// Both ways out of a dialog must end alike, with the field cleared and the model untouched. The
// button case relies on cancel being the last button, which the test above checks for the same
// rows.
TEST(ConfirmationDialogs, CancelAndEscapeCallNothingAndClearTheField) {
    for (const auto& c : dialogCases()) {
        for (bool byButton : {true, false}) {
            Rig rig;
            c.open(rig.viewState);
            // The vector is a temporary that dies at the end of this statement, so this relies on
            // the session holding its own dialog.
            HostDialogSession session(rig.dialogs().front());
            if (byButton) {
                session.choose(session.dialog().buttons.size() - 1, rig.context());
            } else {
                session.close(rig.context());
            }
            EXPECT_TRUE(rig.actions.calls.empty()) << c.title;
            EXPECT_FALSE(c.isOpen(rig.viewState)) << c.title;
        }
    }
}

TEST(ConfirmationDialogs, TheTrustRecordDialogShowsTheKeyFingerprint) {
    Rig rig;
    const auto record = testing::trustRecord(13, "Den iPad");
    rig.viewState.trustRecordToRemove = record;
    const auto dialog = rig.dialogs().front();
    EXPECT_EQ(dialog.message, "키 지문 " + record.fingerprint() +
                                  ". 다음 연결에서 6자리 번호를 다시 확인해야 합니다.");
    // The message check above takes its expected text from the same function, so it would pass
    // even for an empty fingerprint. The fixed length rules that out.
    EXPECT_EQ(record.fingerprint().size(), 23u);
    EXPECT_EQ(dialog.buttons.size(), 2u);
    EXPECT_EQ(dialog.buttons[0].role, HostDialogButtonRole::destructive);
}

// The fields are set in a different order from the expected one, so the order must come from the
// builder: mirror, trust reset, reconnect preference, then the control center's disconnect.
TEST(ConfirmationDialogs, DialogsComeInTheirAttachOrderAndShowOneAtATime) {
    Rig rig;
    rig.viewState.controlCenterDisconnectID = deviceID(1);
    rig.viewState.isConfirmingTrustReset = true;
    rig.viewState.displayToMirror = testing::display(2, "A");
    rig.actions.window.state.automaticReconnectPreferencePeerName = "B";
    std::vector<HostDialogID> ids;
    for (const auto& dialog : rig.dialogs()) ids.push_back(dialog.id);
    EXPECT_EQ(ids, (std::vector<HostDialogID>{HostDialogID::mirror, HostDialogID::trustReset,
                                              HostDialogID::reconnectPreference,
                                              HostDialogID::controlCenterDisconnect}));
    EXPECT_FALSE(rig.dialogs()[0].belongsToControlCenter);
    EXPECT_TRUE(rig.dialogs()[3].belongsToControlCenter);
}

TEST(ReconnectPreferenceDialog, AChoiceWinsWhicheverOfItAndTheCloseRunsFirst) {
    for (bool closeFirst : {false, true}) {
        Rig rig;
        rig.actions.window.state.automaticReconnectPreferencePeerName = "Den iPad";
        // The model clears the name as soon as either answer reaches it.
        rig.actions.onCall = [&](const std::string&) {
            rig.actions.window.state.automaticReconnectPreferencePeerName.reset();
        };
        const auto dialog = rig.dialogs().front();
        EXPECT_EQ(dialog.title, "‘Den iPad’에 다음부터 바로 연결할까요?");
        std::vector<std::string> titles;
        for (const auto& button : dialog.buttons) titles.push_back(button.title);
        EXPECT_EQ(titles,
                  (std::vector<std::string>{"계속 자동 재연결", "1일 동안 자동 재연결 허용",
                                            "1시간 동안 자동 재연결 허용", "자동 연결 안 함"}));
        HostDialogSession session(dialog);
        if (closeFirst) session.close(rig.context());
        // Index 2 is the one-hour title in the list above, which must arrive at the model as
        // oneHour.
        session.choose(2, rig.context());
        if (!closeFirst) session.close(rig.context());
        // Closing first gives two calls, the decline and then the choice that overrides it.
        // Choosing first gives just the choice, because the close after it must not decline what
        // was accepted.
        std::vector<std::string> expected;
        if (closeFirst) expected.push_back("declineAutomaticReconnect");
        // With the name captured when the dialog was built, even once the
        // model has cleared it.
        expected.push_back("applyAutomaticReconnectChoice oneHour Den iPad");
        EXPECT_EQ(rig.actions.calls, expected) << closeFirst;
    }
    // Here, unlike in the table's dialogs, leaving without a choice is itself an answer, so Escape
    // declines just as the last button does. The extra close must not decline twice, and no onCall
    // clears the name here to hide a repeat.
    for (bool byButton : {true, false}) {
        Rig rig;
        rig.actions.window.state.automaticReconnectPreferencePeerName = "Den iPad";
        HostDialogSession session(rig.dialogs().front());
        if (byButton) {
            session.choose(3, rig.context());  // "자동 연결 안 함"
        } else {
            session.close(rig.context());  // Escape
        }
        session.close(rig.context());
        EXPECT_EQ(rig.actions.calls, std::vector<std::string>{"declineAutomaticReconnect"});
    }
}

// The view state holds just the device's ID; name and button come from the node list at each
// build. Node 3 is there to show that the lookup goes by ID and not by position.
TEST(ControlCenterDisconnectDialog, NamesTheDeviceAsTheModelDoesNowAndLosesItsButtonWhenItLeaves) {
    Rig rig;
    rig.viewState.controlCenterDisconnectID = deviceID(4);
    rig.actions.window.controlCenterNodes = {testing::node(3, "Other"),
                                             testing::node(4, "Den iPad")};
    auto dialog = rig.dialogs().front();
    ASSERT_EQ(dialog.buttons.size(), 2u);
    EXPECT_EQ(dialog.buttons[0].title, "‘Den iPad’ 안전하게 종료");
    rig.actions.window.controlCenterNodes[1].name = "Den iPad (2)";
    EXPECT_EQ(rig.dialogs().front().buttons[0].title, "‘Den iPad (2)’ 안전하게 종료");
    // Removes node 4 while its ID stays in the view state. The dialog is still built, but with
    // cancel as its one button, so there is nothing left to confirm.
    rig.actions.window.controlCenterNodes.pop_back();
    dialog = rig.dialogs().front();
    ASSERT_EQ(dialog.buttons.size(), 1u);
    EXPECT_EQ(dialog.buttons[0].title, "취소");

    rig.actions.window.controlCenterNodes.push_back(testing::node(4, "Den iPad"));
    HostDialogSession session(rig.dialogs().front());
    session.choose(0, rig.context());
    EXPECT_EQ(rig.actions.calls,
              std::vector<std::string>{"disconnectReceiver " + deviceID(4).description()});
    EXPECT_FALSE(rig.viewState.controlCenterDisconnectID);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
