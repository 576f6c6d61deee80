/*
 * Drives the window's sheets and the permission assistant against a scripted model, so a state the
 * real model would need time or a network to reach is one assignment away. A test writes the
 * snapshot in `actions.window`, calls `render()` and often `settle()`, then checks the widgets. In
 * the other direction, a user's key or click arrives as a text line in `actions.calls`, and the
 * `onCall` hook writes the model's answer back into the same snapshot. Many tests clear
 * `actions.calls` just before the step under test, so that comparing the whole list also proves
 * nothing extra was sent. Time is the member `now`, which moves when a test adds to it.
 */
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include "app/model/settings/pairing_code_entry.hpp"
#include "app/ui/widget_updates.hpp"
#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/code_entry_sheet.hpp"
#include "app/ui/window/connection_readiness_sheet.hpp"
#include "app/ui/window/permission_assistant_overlay.hpp"
#include "app/ui/window/qr_invitation_sheet.hpp"
#include "app/ui/window/removal_guide_sheet.hpp"
#include "app/ui/window/sheet_host.hpp"
#include "tests/app/ui/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// The sheets over the scripted model: the model's answers are written into
// the snapshot as the real model would give them.
class SheetsTest : public testing::WindowTest {
protected:
    // A skip or a fatal failure in the base's SetUp returns from that function alone, so it has to
    // be asked for here. Going on regardless would use a window that may not have been made.
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The hook writes to the snapshot and renders nothing itself. Calls it doesn't know, such
        // as "submitPairingCode", leave the state as it was, which lets a test see what the window
        // does when the model has not reacted.
        actions.onCall = [this](const std::string& line) {
            auto& s = actions.window.state;
            // `rfind` with position 0 matches at the start of the line and nowhere else, so this
            // is a prefix test. The prefix with its blank is 15 characters long, which is where
            // the typed text begins.
            if (line.rfind("setPairingCode ", 0) == 0) {
                // Formatting happens on the model's side: "12a34b56" is stored as "123 456", and
                // the field is expected to take that text over.
                s.pairingCode = formatPairingCode(line.substr(15));
            } else if (line == "cancelQRInvitation") {
                // Payload and expiry describe one invitation and are set and cleared together
                // throughout these tests.
                s.qrInvitationPayload.reset();
                s.qrInvitationExpiresAt.reset();
            } else if (line == "setShowingPermissionSetup off") {
                s.isShowingPermissionSetup = false;
            } else if (line == "cancelPairing") {
                // Undoes both flags raised by `openCodeEntry` and drops the digits, so a sheet
                // opened afterwards starts empty.
                s.isShowingCodeEntry = false;
                s.pairingCode.clear();
                actions.window.hasActivePairing = false;
            }
        };
        // The lambda reads `now` through `this` at each call, so adding to the member is enough;
        // the next render sees the new time without the clock being set again.
        window->setWallClock([this] { return now; });
    }

    // The expiry is counted from the present value of `now`, so an invitation opened after a test
    // has moved the clock still has its full 60 seconds and starts at "1:00".
    void openQR(std::string payload) {
        actions.window.state.qrInvitationPayload = std::move(payload);
        actions.window.state.qrInvitationExpiresAt = now + std::chrono::seconds(60);
        render();
        settle();
    }
    // Null both when no sheet is up and when the current one is of another type, so a non-null
    // result proves the right sheet is showing.
    QRInvitationSheet* qrSheet() const {
        return dynamic_cast<QRInvitationSheet*>(window->sheets().current());
    }

    // A fixed whole second instead of the real time: the countdown texts then depend on nothing
    // but what a test adds.
    std::chrono::system_clock::time_point now{std::chrono::seconds(1'800'000'000)};

    // Also makes the first render after whatever the caller has already changed in the snapshot.
    // The swap from the QR sheet relies on this to hand over both changes at once.
    void openCodeEntry() {
        actions.window.state.isShowingCodeEntry = true;
        actions.window.hasActivePairing = true;
        render();
        settle();
    }
    CodeEntrySheet* codeSheet() const {
        return dynamic_cast<CodeEntrySheet*>(window->sheets().current());
    }
};

TEST_F(SheetsTest, TheCodeSheetKeepsTheModelsDigitsAndSubmitsOnReturn) {
    openCodeEntry();
    auto* sheet = codeSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->width(), 440);
    EXPECT_EQ(sheet->field()->accessibleName(), QStringLiteral("6자리 인증 번호"));
    EXPECT_EQ(sheet->field()->placeholderText(), QStringLiteral("000 000"));
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());

    // The letters fall out and six digits remain, regrouped as "123 456" while the user is still
    // typing.
    QTest::keyClicks(sheet->field(), QStringLiteral("12a34b56"));
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("123 456"));
    // Six digits and the blank make 7, the end of the text. A caret left behind when the text is
    // rewritten would put the next typed digit in the wrong place.
    EXPECT_EQ(sheet->field()->cursorPosition(), 7);
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());
    // A seventh digit changes nothing.
    QTest::keyClicks(sheet->field(), QStringLiteral("7"));
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("123 456"));

    // Typing has already recorded its own calls; without them, the list below shows that one
    // Return gives exactly one submission.
    actions.calls.clear();
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_EQ(actions.calls, std::vector<std::string>{"submitPairingCode"});
    // The script doesn't answer "submitPairingCode", so the flag is still raised and the very same
    // sheet object must still be current.
    EXPECT_EQ(codeSheet(), sheet) << "Return submits; the model decides whether it closes";

    // An incomplete code still goes to the model on Return (it answers).
    sheet->field()->selectAll();
    // With everything selected, the first digit replaces the old code and the rest follow it,
    // leaving four digits: "123 4".
    QTest::keyClicks(sheet->field(), QStringLiteral("1234"));
    EXPECT_EQ(sheet->field()->text(), QStringLiteral("123 4"));
    // The disabled button and the Return key are separate paths: a click is barred for an
    // incomplete code, while Return still submits it.
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    actions.calls.clear();
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_EQ(actions.calls, std::vector<std::string>{"submitPairingCode"});
}

TEST_F(SheetsTest, PastedTextKeepsOnlyAsciiDigits) {
    openCodeEntry();
    auto* sheet = codeSheet();
    ASSERT_NE(sheet, nullptr);
    // Pairs of clipboard text and expected field. "987-654-321" loses its hyphens and is cut after
    // six digits. The full-width and Arabic-Indic rows are digits to Unicode, though not to ASCII,
    // and must leave nothing. "%1" would be a place marker if the text were ever used as a format
    // string. The direction controls around 1, 2, 3 and 4 vanish, and ten thousand nines shrink to
    // six.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("987-654-321"), QStringLiteral("987 654")},
        {QStringLiteral("１２３４５６"), QStringLiteral("")},
        {QStringLiteral("١٢٣٤٥٦"), QStringLiteral("")},
        {QStringLiteral("%1"), QStringLiteral("1")},
        {QStringLiteral("\u202E12\u202C3\u20664\u2069"), QStringLiteral("123 4")},
        {QString(10'000, QLatin1Char('9')), QStringLiteral("999 999")},
    };
    for (const auto& [pasted, shown] : cases) {
        // Each paste has to replace the previous row's result. The second row expects an empty
        // field, so "987 654" from the first must go even though nothing acceptable takes its
        // place.
        sheet->field()->selectAll();
        QApplication::clipboard()->setText(pasted);
        QTest::keyClick(sheet->field(), Qt::Key_V, Qt::ControlModifier);
        // The message is cut to 20 characters, or a failure in the last row would print all ten
        // thousand.
        EXPECT_EQ(sheet->field()->text(), shown) << pasted.left(20).toStdString();
    }
}

TEST_F(SheetsTest, EscapeCancelsThePairingAndCancelDoesToo) {
    // The second round also shows that a cancelled pairing leaves the window able to open the
    // sheet again.
    for (bool escape : {true, false}) {
        openCodeEntry();
        auto* sheet = codeSheet();
        ASSERT_NE(sheet, nullptr);
        actions.calls.clear();
        if (escape) {
            QTest::keyClick(sheet->field(), Qt::Key_Escape);
        } else {
            // Clicks reach a window only once the server shows it.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
            QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        }
        settle();
        // One cancel and no more: the script answers by lowering the flag, and the sheet closing
        // on that answer must not report a second one.
        EXPECT_EQ(actions.calls, std::vector<std::string>{"cancelPairing"}) << escape;
        EXPECT_EQ(window->sheets().current(), nullptr) << escape;
    }
}

TEST_F(SheetsTest, TheCodeSheetClosesWhenTheModelEndsThePairing) {
    // Completion, failure with its reset, the host stopping: each lowers the
    // flag, and the window closes the sheet without cancelling anything.
    openCodeEntry();
    ASSERT_NE(codeSheet(), nullptr);
    actions.calls.clear();
    // Written straight into the snapshot, past the hook, as a change the user had no part in.
    actions.window.state.isShowingCodeEntry = false;
    actions.window.hasActivePairing = false;
    render();
    settle();
    EXPECT_EQ(window->sheets().current(), nullptr);
    // The sheet closes on the user's cancel and on the model's change alike; the empty list is
    // what tells the two apart.
    EXPECT_TRUE(actions.calls.empty());
}

TEST_F(SheetsTest, TheQRSheetDrawsTheCodeOnceAndCountsDown) {
    // The word SECRET marks the payload, so a plain text search can find it wherever the link
    // might have been copied.
    const std::string secretURL = "quorvel://pair?v=1&s=SECRET-abcdefghijklmnop";
    openQR(secretURL);
    auto* sheet = qrSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->width(), 500);
    EXPECT_TRUE(sheet->image()->isVisible());
    EXPECT_FALSE(sheet->placeholder()->isVisible());
    EXPECT_EQ(sheet->image()->accessibleName(), QStringLiteral("Brelvane 일회용 빠른 연결 QR"));
    EXPECT_EQ(sheet->image()->pixmap().size(), QSize(300, 300));
    EXPECT_EQ(sheet->countdown()->text(), QStringLiteral("1:00"));
    // The secret shows in no text, name or tip.
    for (auto* widget : sheet->findChildren<QWidget*>()) {
        // These strings are what assistive tools and tooltips would give away, even though none of
        // them is drawn on the sheet.
        for (const QString& text : {widget->accessibleName(), widget->accessibleDescription(),
                                    widget->toolTip(), widget->windowTitle()}) {
            EXPECT_FALSE(text.contains(QStringLiteral("SECRET"))) << text.toStdString();
        }
        // A plain QWidget has no text property, so the visible text of labels is checked
        // separately.
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_FALSE(label->text().contains(QStringLiteral("SECRET")));
        }
    }

    // A render of the same snapshot makes no new code and writes nothing.
    const auto writes = widgetWriteCount();
    // Neither the snapshot nor `now` has changed since the sheet opened, so this render has
    // nothing to do.
    render();
    EXPECT_EQ(sheet->encodeCount(), 1);
    EXPECT_EQ(widgetWriteCount(), writes);
    // The clock moves: only the countdown changes.
    now += std::chrono::milliseconds(500);
    // 59.5 seconds are left and the text reads "0:59": the part second is dropped, not rounded up.
    render();
    EXPECT_EQ(sheet->countdown()->text(), QStringLiteral("0:59"));
    // 59.5 seconds have now passed. The remaining half second shows as "0:00" although the
    // invitation has not yet expired.
    now += std::chrono::seconds(59);
    render();
    EXPECT_EQ(sheet->countdown()->text(), QStringLiteral("0:00"));
    EXPECT_EQ(sheet->encodeCount(), 1);

    // The model's expiry closes it, without a cancel.
    actions.calls.clear();
    // The sheet goes because the payload goes. Reaching "0:00" doesn't close it, since expiry is
    // the model's decision.
    actions.window.state.qrInvitationPayload.reset();
    actions.window.state.qrInvitationExpiresAt.reset();
    actions.window.state.statusMessage =
        "QR 빠른 연결 초대가 만료되었습니다. 필요하면 새 QR을 만드세요.";
    render();
    settle();
    EXPECT_EQ(window->sheets().current(), nullptr);
    EXPECT_TRUE(actions.calls.empty());
}

TEST_F(SheetsTest, AnUnencodablePayloadShowsThePlaceholderWithCountdownAndCancel) {
    // A payload that yields no image. The invitation itself is still valid in the model, so the
    // sheet has to stay usable for waiting or cancelling.
    openQR(std::string(2000, 'A'));
    auto* sheet = qrSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->codeImage().isNull());
    EXPECT_FALSE(sheet->image()->isVisible());
    EXPECT_TRUE(sheet->placeholder()->isVisible());
    EXPECT_TRUE(sheet->countdown()->isVisible());
    EXPECT_EQ(sheet->countdown()->text(), QStringLiteral("1:00"));
    actions.calls.clear();
    // Clicks reach a window only once the server shows it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(actions.calls, std::vector<std::string>{"cancelQRInvitation"});
    EXPECT_EQ(window->sheets().current(), nullptr);

    // Left alone, it still ends with the invitation's expiry.
    openQR(std::string(2000, 'A'));
    ASSERT_NE(qrSheet(), nullptr);
    // The full minute is up and the sheet is still there at "0:00", until the model clears the
    // invitation below.
    now += std::chrono::seconds(60);
    render();
    EXPECT_EQ(qrSheet()->countdown()->text(), QStringLiteral("0:00"));
    actions.calls.clear();
    actions.window.state.qrInvitationPayload.reset();
    actions.window.state.qrInvitationExpiresAt.reset();
    render();
    settle();
    EXPECT_EQ(window->sheets().current(), nullptr);
    EXPECT_TRUE(actions.calls.empty());
}

TEST_F(SheetsTest, EscapeOnTheQRSheetWithdrawsTheInvitation) {
    openQR("quorvel://pair?v=1");
    auto* sheet = qrSheet();
    ASSERT_NE(sheet, nullptr);
    actions.calls.clear();
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    EXPECT_EQ(actions.calls, std::vector<std::string>{"cancelQRInvitation"});
    EXPECT_EQ(window->sheets().current(), nullptr);
}

TEST_F(SheetsTest, AScanThatReachesTheCodePromptSwapsTheQRSheetForTheCodeSheet) {
    openQR("quorvel://pair?v=1");
    ASSERT_NE(qrSheet(), nullptr);
    actions.calls.clear();
    // Not rendered yet: `openCodeEntry` does that, so the window meets the end of the invitation
    // and the start of the code prompt in one snapshot, with no state between them.
    actions.window.state.qrInvitationPayload.reset();
    actions.window.state.qrInvitationExpiresAt.reset();
    openCodeEntry();
    EXPECT_NE(codeSheet(), nullptr);
    // The QR sheet is replaced here, not dismissed by the user, so no "cancelQRInvitation" may
    // reach the model in the middle of the pairing.
    EXPECT_TRUE(actions.calls.empty());
}

// Title and description are fixed fillers; the tests tell findings apart by id, level and action.
ConnectionReadinessCheck finding(ConnectionReadinessCheckID id, ConnectionReadinessLevel level,
                                 ConnectionRecoveryAction action) {
    return {id, level, "제목", "설명", action};
}

TEST_F(SheetsTest, TheReadinessSheetShowsEachNewReportAndItsFix) {
    using ID = ConnectionReadinessCheckID;
    using L = ConnectionReadinessLevel;
    using A = ConnectionRecoveryAction;
    // Both findings are blocked, so their order decides which fix the button offers first: screen
    // capture, then the local network.
    actions.window.readiness = {
        {finding(ID::screenCapturePermission, L::blocked, A::openScreenCaptureSettings),
         finding(ID::localNetworkPermission, L::blocked, A::openLocalNetworkSettings)}};
    // The fix changes the model: recording is allowed, the next fix moves up.
    const auto previous = actions.onCall;
    // Assigning `onCall` replaces the handler from SetUp, so that one is copied first and called
    // from the new one. Calling `onCall` itself from inside would recurse without end.
    actions.onCall = [this, previous](const std::string& line) {
        previous(line);
        if (line == "performConnectionRecoveryAction openScreenCaptureSettings") {
            // Index 0 is the screen capture finding in the list above. Once it has passed and has
            // no action, the local network finding is the first left to fix.
            actions.window.readiness.checks[0].level = L::passed;
            actions.window.readiness.checks[0].recoveryAction = A::none;
        }
    };
    window->perform(WindowCommand::CheckStatus{});
    settle();
    auto* sheet = dynamic_cast<ConnectionReadinessSheet*>(window->sheets().current());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->width(), 660);
    EXPECT_GE(sheet->height(), 520);
    EXPECT_EQ(sheet->summary()->text(), QStringLiteral("먼저 해결해야 할 항목이 있습니다."));
    EXPECT_TRUE(sheet->fixButton()->isVisible());
    EXPECT_EQ(sheet->fixButton()->text(), QStringLiteral("화면 기록 설정 열기"));
    // Kept as pointers, to show later that the cards were updated in place and not built anew.
    const auto cards = sheet->cardFrames();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]->objectName(), QStringLiteral("screenCapturePermission"));
    EXPECT_EQ(cards[0]->look().fill.rgb(), colourOf(ColourRole::red).rgb());
    const QSize blockedRoom = cards[0]->sizeHint();
    actions.calls.clear();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QTest::mouseClick(sheet->fixButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(actions.calls, std::vector<std::string>{
                                 "performConnectionRecoveryAction openScreenCaptureSettings"});
    ASSERT_EQ(window->sheets().current(), sheet);
    EXPECT_EQ(sheet->fixButton()->text(), QStringLiteral("로컬 네트워크 설정 열기"));
    // The same findings keep their cards; the passed one is tinted green.
    EXPECT_EQ(sheet->cardFrames(), cards);
    EXPECT_EQ(cards[0]->look().fill.rgb(), colourOf(ColourRole::green).rgb());
    // 0.08 × 255 is 20.4, which gives an alpha of 20. The earlier colour checks compare `rgb()`,
    // which leaves the alpha out of `QColor`'s value, so it needs its own check.
    EXPECT_EQ(cards[0]->look().fill.alpha(), 20) << "8 % of the level's colour";
    // A new level is a new symbol in the same room: the column of findings
    // is not laid out again.
    EXPECT_EQ(cards[0]->sizeHint(), blockedRoom);

    // Only information left: ready, no button.
    actions.window.readiness = {
        {finding(ID::localNetworkPermission, L::information, A::openLocalNetworkSettings)}};
    render();
    EXPECT_EQ(sheet->summary()->text(),
              QStringLiteral("연결을 시도할 수 있습니다. 확인 항목은 기능별로 안내합니다."));
    // The finding still carries an action, but at the information level it is not offered as a
    // fix.
    EXPECT_FALSE(sheet->fixButton()->isVisible());
    // The list shrinks with the report. `cards` is not used from here on, because the first
    // finding it points to has left.
    ASSERT_EQ(sheet->cardFrames().size(), 1u);
    EXPECT_EQ(sheet->cardFrames()[0]->objectName(), QStringLiteral("localNetworkPermission"));

    // An unchanged report writes nothing.
    const auto writes = widgetWriteCount();
    render();
    EXPECT_EQ(widgetWriteCount(), writes);

    actions.calls.clear();
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    EXPECT_EQ(window->sheets().current(), nullptr);
    // This sheet is open by the window's own view state, not by a flag in the model, which is why
    // closing it sends no call.
    EXPECT_FALSE(window->viewState().isShowingConnectionDiagnostic);
    EXPECT_TRUE(actions.calls.empty());
}

TEST_F(SheetsTest, TheRemovalGuideOpensPlacesAndStaysUntilClosed) {
    // `done` picks two things at once: the first round closes with the done button after both
    // places failed to open, the second with the close button after they opened.
    for (bool done : {true, false}) {
        window->perform(WindowCommand::ShowRemovalGuide{});
        settle();
        auto* sheet = dynamic_cast<RemovalGuideSheet*>(window->sheets().current());
        ASSERT_NE(sheet, nullptr);
        // Clicks reach a window only once the server shows it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        EXPECT_EQ(sheet->width(), 640);
        EXPECT_EQ(sheet->keychainButton()->text(), QStringLiteral("암호 및 키 열기"));
        actions.calls.clear();
        // Even when a place cannot be opened, the guide stays.
        actions.placesOpen = !done;
        QTest::mouseClick(sheet->applicationsFolderButton(), Qt::LeftButton);
        QTest::mouseClick(sheet->keychainButton(), Qt::LeftButton);
        settle();
        EXPECT_EQ(actions.calls,
                  (std::vector<std::string>{"openApplicationsFolder", "openKeychainAccess"}));
        EXPECT_EQ(window->sheets().current(), sheet);
        // Drops the two open calls, so the empty list at the end speaks for the closing click
        // alone.
        actions.calls.clear();
        QTest::mouseClick(done ? sheet->doneButton() : sheet->closeButton(), Qt::LeftButton);
        settle();
        EXPECT_EQ(window->sheets().current(), nullptr);
        EXPECT_FALSE(window->viewState().isShowingRemovalGuide);
        EXPECT_TRUE(actions.calls.empty()) << "closing changes no setting";
    }
}

TEST_F(SheetsTest, TheAssistantLiesOverTheWindowAndKeepsTheKeyboard) {
    auto& s = actions.window;
    // The script doesn't work out the step from the permissions. Flags and step are set side by
    // side and have to be kept in agreement by hand, here and when the step moves on.
    s.state.isShowingPermissionSetup = true;
    s.state.localNetworkAccessDenied = true;
    s.state.screenCaptureAuthorized = true;
    s.permissionSetupStep = HostPermissionSetupStep::localNetwork;
    render();
    settle();
    auto& overlay = window->permissionAssistant();
    ASSERT_TRUE(overlay.isVisible());
    // The overlay is placed in the central widget's coordinates and covers all of it, leaving no
    // part of the page below open to clicks.
    EXPECT_EQ(overlay.geometry(), window->centralWidget()->rect());
    EXPECT_EQ(overlay.card()->width(), 560);
    EXPECT_EQ(overlay.continueButton()->text(), QStringLiteral("로컬 네트워크 설정 열기"));
    EXPECT_EQ(overlay.continueButton()->objectName(),
              QStringLiteral("host.permission-assistant.continue"));
    EXPECT_NE(overlay.findChild<QLabel*>(QStringLiteral("host.permission-assistant")), nullptr);

    // Tab and Shift-Tab stay on its two buttons.
    overlay.continueButton()->setFocus();
    // Five steps over two buttons go round more than twice, so a focus that leaks to the page
    // behind is caught at the wrap as well.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(QApplication::focusWidget() == overlay.laterButton() ||
                    QApplication::focusWidget() == overlay.continueButton());
    }
    actions.calls.clear();
    // Sent to whichever button has the focus. If the focus alternates, five Tabs from the continue
    // button end on the other one, and Return must continue from there too.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(actions.calls, std::vector<std::string>{"continuePermissionSetup"});

    // The model moves the step on: the card follows.
    s.state.localNetworkAccessDenied = false;
    s.permissionSetupStep = HostPermissionSetupStep::complete;
    render();
    EXPECT_EQ(overlay.continueButton()->text(), QStringLiteral("완료"));
    EXPECT_EQ(overlay.presentation().colour, ColourRole::green);

    actions.calls.clear();
    // The hook lowers the flag on this call, and the overlay hides by following the model, not by
    // closing itself.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(actions.calls, std::vector<std::string>{"setShowingPermissionSetup off"});
    EXPECT_FALSE(overlay.isVisible());
}

// Every sheet and the assistant as a reader sees them, under the build
// folder.
TEST_F(SheetsTest, ScreenshotsOfEverySheet) {
    const QString folder = QStringLiteral(QUORVEL_WINDOW_SCREENSHOTS);
    ASSERT_TRUE(QDir().mkpath(folder));
    // A failed ASSERT leaves the lambda and not the test, so one missing sheet doesn't keep the
    // remaining pictures from being written. The names become files such as "sheet-code-entry.png"
    // in the folder.
    auto save = [&](QWidget* widget, const char* name) {
        settle();
        ASSERT_NE(widget, nullptr) << name;
        const QImage shot = widget->grab().toImage();
        ASSERT_FALSE(shot.isNull()) << name;
        EXPECT_TRUE(shot.save(folder + QStringLiteral("/sheet-") + QString::fromUtf8(name) +
                              QStringLiteral(".png")));
    };
    openCodeEntry();
    QTest::keyClicks(codeSheet()->field(), QStringLiteral("1234"));
    save(window->sheets().current(), "code-entry");
    // No render in between: `openQR` shows the fallen flag and the new payload together, so the
    // sheets change over in one step.
    actions.window.state.isShowingCodeEntry = false;
    openQR("quorvel://pair?v=1&i=0123456789abcdef");
    save(window->sheets().current(), "qr-invitation");
    actions.window.state.qrInvitationPayload.reset();
    actions.window.state.qrInvitationExpiresAt.reset();
    render();
    window->perform(WindowCommand::ShowRemovalGuide{});
    save(window->sheets().current(), "removal-guide");
    // The guide is held open by the window's view state, so it takes a command to close it; the
    // two sheets before it went away by a change in the snapshot.
    window->perform(WindowCommand::DismissSheet{HostSheetID::removalGuide});
    actions.window.readiness = {
        {finding(ConnectionReadinessCheckID::discovery, ConnectionReadinessLevel::attention,
                 ConnectionRecoveryAction::refreshDiscovery)}};
    window->perform(WindowCommand::CheckStatus{});
    save(window->sheets().current(), "connection-readiness");
    window->perform(WindowCommand::DismissSheet{HostSheetID::connectionReadiness});
    actions.window.state.isShowingPermissionSetup = true;
    actions.window.permissionSetupStep = HostPermissionSetupStep::screenCapture;
    render();
    // Ends the card's animation at once, or the picture could catch it halfway.
    window->permissionAssistant().finishTransitions();
    // The assistant is a layer inside the window and not a sheet, so the whole window is grabbed
    // to show it in place.
    save(window.get(), "permission-assistant");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
