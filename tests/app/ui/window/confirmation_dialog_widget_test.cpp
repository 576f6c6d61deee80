/*
 * Plays the user's part in the window's confirmation dialogs and checks which calls reach the
 * model. A dialog comes up from state: a field of the view state for the trust reset, the record
 * removal and the disconnect, or a name in the model's snapshot for the reconnect question. It
 * goes away when it is answered or when that field clears. `window->dialogs().current()` is the
 * dialog on show, `actions.calls` records the requests made, and `settle()` runs after an answer
 * before the outcome is read.
 */
#include <QPushButton>

#include "app/ui/window/confirmation_dialog.hpp"
#include "tests/app/ui/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::WindowTest;

// Compares the whole accessible name, decoded as UTF-8 because the titles are Korean, and returns
// null when no button of the dialog carries it.
QPushButton* buttonTitled(ConfirmationDialog* dialog, const char* title) {
    for (auto* button : dialog->buttons()) {
        if (button->accessibleName() == QString::fromUtf8(title)) return button;
    }
    return nullptr;
}

TEST_F(WindowTest, TheTrustResetAsksFirstAndEscapeCallsNothing) {
    // The reset button belongs to the permissions section, which is expanded first so that the
    // button can be clicked.
    window->perform(
        WindowCommand::SetSectionExpanded{WindowCommand::SidebarSection::permissions, true});
    auto* reset = named<QPushButton>("신뢰 기기 기록 초기화");
    ASSERT_NE(reset, nullptr);
    QTest::mouseClick(reset, Qt::LeftButton);
    auto* dialog = window->dialogs().current();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->objectName(), QStringLiteral("host.dialog.trustReset"));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(actions.calls.empty()) << "asking deletes nothing";
    ASSERT_NE(buttonTitled(dialog, "모두 삭제"), nullptr);
    ASSERT_NE(buttonTitled(dialog, "취소"), nullptr);

    QTest::keyClick(dialog, Qt::Key_Escape);
    settle();
    EXPECT_EQ(window->dialogs().current(), nullptr);
    // This flag is what brings the dialog up, so it has to clear together with it.
    EXPECT_FALSE(window->viewState().isConfirmingTrustReset);
    EXPECT_TRUE(actions.calls.empty());

    // The same button asks again, which shows that Escape left the question usable.
    QTest::mouseClick(reset, Qt::LeftButton);
    dialog = window->dialogs().current();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QTest::mouseClick(buttonTitled(dialog, "모두 삭제"), Qt::LeftButton);
    settle();
    // Comparing the whole list shows that the deletion was requested exactly once and that the
    // earlier Escape added nothing.
    EXPECT_EQ(actions.calls, std::vector<std::string>{"resetTrustedDevices"});
    EXPECT_EQ(window->dialogs().current(), nullptr);
    EXPECT_FALSE(window->viewState().isConfirmingTrustReset);
}

TEST_F(WindowTest, TheReconnectQuestionAppliesAChoiceWithoutDecliningAndDeclinesOnEscape) {
    // The model clears the name when either answer reaches it.
    actions.onCall = [this](const std::string& call) {
        // The recorded call carries the choice and the device after its name, as in
        // "applyAutomaticReconnectChoice oneHour Den iPad", so only its start is compared; the
        // decline has no arguments and is compared whole.
        if (call.rfind("applyAutomaticReconnectChoice", 0) == 0 ||
            call == "declineAutomaticReconnect") {
            actions.window.state.automaticReconnectPreferencePeerName.reset();
        }
    };
    // This question hangs on the model's snapshot, so `render()` brings it up without any click.
    actions.window.state.automaticReconnectPreferencePeerName = "Den iPad";
    render();
    auto* dialog = window->dialogs().current();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QTest::mouseClick(buttonTitled(dialog, "1시간 동안 자동 재연결 허용"), Qt::LeftButton);
    settle();
    // A single entry proves that closing after a choice is not also taken as a decline.
    EXPECT_EQ(actions.calls,
              std::vector<std::string>{"applyAutomaticReconnectChoice oneHour Den iPad"});
    EXPECT_EQ(window->dialogs().current(), nullptr);

    // Emptied so that the second answer is judged on its own.
    actions.calls.clear();
    actions.window.state.automaticReconnectPreferencePeerName = "Kitchen";
    render();
    dialog = window->dialogs().current();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QTest::keyClick(dialog, Qt::Key_Escape);
    settle();
    EXPECT_EQ(actions.calls, std::vector<std::string>{"declineAutomaticReconnect"});
    EXPECT_EQ(window->dialogs().current(), nullptr);
}

TEST_F(WindowTest, TheControlCenterDisconnectFollowsTheNodesAndClosesWhenItsFieldClears) {
    actions.window.controlCenterNodes = {testing::node(4, "Den iPad")};
    render();
    // The question is raised through the view state directly; its device has to match the node
    // scripted above, whose name appears in the button's title.
    window->updateViewState(
        [](HostRootViewState& s) { s.controlCenterDisconnectID = testing::deviceID(4); });
    auto* dialog = window->dialogs().current();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->buttons().size(), 2u);
    EXPECT_EQ(dialog->buttons()[0]->accessibleName(), QStringLiteral("‘Den iPad’ 안전하게 종료"));
    // The device leaves while the dialog shows: only "취소" stays.
    actions.window.controlCenterNodes.clear();
    render();
    settle();
    // Still the same object: the open dialog changes its buttons in place and is not replaced by a
    // new one.
    ASSERT_EQ(window->dialogs().current(), dialog);
    ASSERT_EQ(dialog->buttons().size(), 1u);
    EXPECT_EQ(dialog->buttons()[0]->accessibleName(), QStringLiteral("취소"));
    // Cleared by someone else: it closes without running anything.
    window->updateViewState([](HostRootViewState& s) { s.controlCenterDisconnectID.reset(); });
    settle();
    EXPECT_EQ(window->dialogs().current(), nullptr);
    EXPECT_TRUE(actions.calls.empty());
}

TEST_F(WindowTest, DialogsShowOneAtATimeInTheirOrder) {
    // Both questions are raised in one update, so the order in which they appear is the window's
    // choice and not that of two separate requests.
    window->updateViewState([](HostRootViewState& s) {
        s.isConfirmingTrustReset = true;
        s.trustRecordToRemove = testing::trustRecord(2, "Kitchen");
    });
    auto* first = window->dialogs().current();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectName(), QStringLiteral("host.dialog.trustReset"));
    // A press reaches a dialog once it is on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    // Cancelling clears the trust reset alone; the record to remove is still set, so its dialog
    // follows.
    QTest::mouseClick(buttonTitled(first, "취소"), Qt::LeftButton);
    settle();
    auto* second = window->dialogs().current();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->objectName(), QStringLiteral("host.dialog.trustRecordRemoval"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
    QTest::mouseClick(buttonTitled(second, "‘Kitchen’ 삭제"), Qt::LeftButton);
    settle();
    // One call in the list: the cancelled reset asked for nothing, and the removal names both the
    // record and its device.
    EXPECT_EQ(actions.calls, std::vector<std::string>{"removeTrustedDevice Kitchen " +
                                                      testing::deviceID(2).description()});
    EXPECT_EQ(window->dialogs().current(), nullptr);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
