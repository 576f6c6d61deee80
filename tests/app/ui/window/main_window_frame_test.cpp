/*
 * Drives the main window through the shared fixture and checks both directions of its traffic. A
 * changed `actions.window` snapshot has to reach the widgets through render(), and a click or key
 * press has to arrive in `actions.calls` as a line of text. A request by itself leaves the
 * snapshot as it was, which is how a refusal is played; a test that wants a request accepted
 * installs `actions.onCall` to write the new value. Widgets are looked up mainly by object name,
 * so renaming one breaks these tests even if the window looks the same.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QToolButton>
#include <limits>

#include "app/ui/window/collapsible_section.hpp"
#include "app/ui/window/detail_column.hpp"
#include "app/ui/window/elided_label.hpp"
#include "app/ui/window/host_sidebar.hpp"
#include "app/ui/window/workspace_page.hpp"
#include "tests/app/ui/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::WindowTest;

TEST_F(WindowTest, TheFrameSplitsSidebarAndDetailAndNamesItsControls) {
    auto& split = window->splitter();
    // The starting width lies inside the 280 to 340 range that the next two lines pin for the
    // sidebar.
    EXPECT_EQ(split.sizes().front(), 300);
    EXPECT_EQ(window->sidebar().minimumWidth(), 280);
    EXPECT_EQ(window->sidebar().maximumWidth(), 340);
    EXPECT_NE(find<QScrollArea>("host.detail.scroll"), nullptr);
    // With the bar always present, the width left for the sidebar's content is the same whether or
    // not it overflows.
    EXPECT_EQ(window->sidebar().verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    for (const char* name :
         {"host.workspace.overview", "host.workspace.displays", "host.workspace.audio",
          "host.workspace.connect", "host.workspace.advanced", "host.workspace.add-device",
          "host.connection.qr", "host.connection.automatic-reconnect",
          "host.connection.reconnect-window", "host.connection.active-timeout",
          "host.connection.advanced-section", "host.connection.multi-receiver-beta",
          "host.permissions.section", "host.permissions.open-assistant", "host.permissions.refresh",
          "host.trusted-devices.section", "host.diagnostics.section",
          "host.diagnostics.connection-readiness", "host.connection.emergency-recovery"}) {
        // EXPECT lets the loop go on after a miss, so one run reports every missing name.
        EXPECT_NE(find<QWidget>(name), nullptr) << name;
    }
    // A new window: overview, four sections collapsed, nothing open.
    EXPECT_NE(find<QWidget>("host.page.overview"), nullptr);
    // The window's own classes have no meta-object of their own: found by type.
    int sections = 0;
    for (auto* widget : window->findChildren<QWidget*>()) {
        auto* section = dynamic_cast<CollapsibleSection*>(widget);
        if (section == nullptr) continue;
        ++sections;
        // isHidden() tells whether the body itself was hidden, so the answer does not depend on
        // its ancestors being on screen.
        EXPECT_TRUE(section->body()->isHidden()) << section->header()->text().toStdString();
    }
    // Without this count the loop above would also pass if it found no section.
    EXPECT_EQ(sections, 4);
    EXPECT_EQ(window->dialogs().current(), nullptr);
    // The home page shows today's status area.
    auto* status = find<QLabel>("host.main.status-message");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("주변 기기를 찾는 중입니다."));
    // Plain text keeps a message that contains markup characters from being read as rich text.
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
}

TEST_F(WindowTest, WorkspaceRowsSwitchThePageAndTheHeaderAndMayLeaveNoSelection) {
    auto* connect = find<QPushButton>("host.workspace.connect");
    QTest::mouseClick(connect, Qt::LeftButton);
    settle();
    // The view state, the checked row, the page and the header title have to agree after one
    // click.
    EXPECT_EQ(window->viewState().selectedWorkspace, HostWorkspace::connect);
    EXPECT_TRUE(connect->isChecked());
    EXPECT_NE(find<QWidget>("host.page.connect"), nullptr);
    EXPECT_EQ(find<QWidget>("host.page.overview"), nullptr);
    EXPECT_EQ(find<QLabel>("host.workspace.title")->text(), QStringLiteral("기기 연결"));
    auto* refresh = find<QPushButton>("host.workspace.refresh");
    ASSERT_NE(refresh, nullptr);
    EXPECT_FALSE(refresh->isEnabled());
    // The model may refresh again: the button follows without a click.
    actions.window.canRefreshNearbyReceivers = true;
    // The `refresh` pointer is used again after this, so rendering has to update the existing
    // button and not rebuild the page.
    render();
    EXPECT_TRUE(refresh->isEnabled());
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_EQ(actions.calls.back(), "refreshReceivers");

    // The selected row again: no selection, the overview shows.
    QTest::mouseClick(connect, Qt::LeftButton);
    settle();
    // The selection can be empty. The page and title then fall back to the overview although no
    // row is checked.
    EXPECT_FALSE(window->viewState().selectedWorkspace);
    EXPECT_FALSE(connect->isChecked());
    EXPECT_NE(find<QWidget>("host.page.overview"), nullptr);
    EXPECT_EQ(find<QLabel>("host.workspace.title")->text(), QStringLiteral("홈"));
    // "기기 추가" selects the connect workspace, and the sidebar follows.
    QTest::mouseClick(find<QPushButton>("host.workspace.add-device"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(connect->isChecked());
    EXPECT_NE(find<QWidget>("host.page.connect"), nullptr);
}

TEST_F(WindowTest, ControlsFollowScriptedSnapshots) {
    // The section starts collapsed. It is opened before the pointers are taken, and they stay in
    // use across the later render().
    window->perform(
        WindowCommand::SetSectionExpanded{WindowCommand::SidebarSection::connectionSettings, true});
    auto* qr = find<QPushButton>("host.connection.qr");
    auto* reconnect = find<QCheckBox>("host.connection.automatic-reconnect");
    auto* beta = find<QAbstractButton>("host.connection.multi-receiver-beta");
    auto* policy = find<QComboBox>("host.connection.policy.menu");
    ASSERT_TRUE(qr && reconnect && beta && policy);
    EXPECT_FALSE(qr->isEnabled());
    EXPECT_TRUE(qr->toolTip().contains(QStringLiteral("컴퓨터 연결 서비스가 시작되면")));

    actions.window.state.qrQuickConnectionAvailability = HostQRQuickConnectionAvailability::ready;
    actions.window.state.automaticReconnectEnabled = true;
    actions.window.state.connectionPolicy = ConnectionPolicy::wirelessOnly;
    // Three sessions with the beta on is the case where the switch is checked but locked: the text
    // below asks for two or fewer connections before it can be turned off.
    actions.window.mediaSessionCount = 3;
    actions.window.state.multiReceiverBetaEnabled = true;
    render();
    EXPECT_TRUE(qr->isEnabled());
    EXPECT_TRUE(reconnect->isChecked());
    // This is the position of wirelessOnly in the menu, so reordering the entries changes the
    // number.
    EXPECT_EQ(policy->currentIndex(), 4);
    EXPECT_TRUE(beta->isChecked());
    EXPECT_FALSE(beta->isEnabled());
    EXPECT_EQ(
        beta->accessibleDescription(),
        QStringLiteral("3대 이상 연결 중에는 끌 수 없습니다. 먼저 연결을 2대 이하로 줄이세요."));
}

TEST_F(WindowTest, AnUnchangedSnapshotWritesNoWidget) {
    auto& s = actions.window;
    // Lists with entries, four open sections and the connect page give a repeated render many
    // widgets it could write needlessly.
    s.state.trustedDevices = {testing::trustRecord(1, "Den iPad"),
                              testing::trustRecord(2, "Kitchen")};
    s.nearbyReceivers = {testing::nearby("A"), testing::nearby("B", true, true)};
    s.state.usbDevices = {USBMuxDevice{7, "SERIAL000007", "USB"}};
    for (auto section :
         {WindowCommand::SidebarSection::connectionSettings,
          WindowCommand::SidebarSection::permissions, WindowCommand::SidebarSection::trustedDevices,
          WindowCommand::SidebarSection::diagnostics}) {
        window->perform(WindowCommand::SetSectionExpanded{section, true});
    }
    window->perform(WindowCommand::SelectWorkspace{HostWorkspace::connect});
    render();
    // Taken after the first render, whose writes are expected. The two renders that follow must
    // add nothing to the count.
    const auto before = widgetWriteCount();
    render();
    render();
    EXPECT_EQ(widgetWriteCount(), before);
    // One changed value writes, and only a little.
    s.state.statusMessage = "다른 상태";
    render();
    EXPECT_GT(widgetWriteCount(), before);
    // Together with the line above this allows one to four writes for the one changed message.
    EXPECT_LT(widgetWriteCount(), before + 5);
}

TEST_F(WindowTest, ARefusedChangeSnapsBackAndAnAcceptedOneStays) {
    actions.window.state.automaticReconnectEnabled = false;
    actions.window.state.automaticReconnectWindow = TrustedReconnectWindow::untilRevoked;
    render();
    auto* reconnect = find<QCheckBox>("host.connection.automatic-reconnect");
    // The click goes near the left edge, where the indicator is. The default is the widget's
    // centre, which can miss the clickable part when the box is wider than its text.
    QTest::mouseClick(reconnect, Qt::LeftButton, {}, QPoint(8, reconnect->height() / 2));
    EXPECT_EQ(actions.calls.back(), "setAutomaticReconnectEnabled on");
    // A check box toggles itself when clicked, so the window has to put the model's value back.
    // The test calls no render() in between.
    EXPECT_FALSE(reconnect->isChecked()) << "the model refused";

    // From here two requests are accepted. Others, such as the reconnect window and the one hour
    // timeout below, still change nothing.
    actions.onCall = [this](const std::string& call) {
        if (call == "setAutomaticReconnectEnabled on") {
            actions.window.state.automaticReconnectEnabled = true;
        }
        if (call == "setActiveConnectionTimeout oneDay") {
            actions.window.state.activeConnectionTimeout = ActiveConnectionTimeout::oneDay;
        }
    };
    QTest::mouseClick(reconnect, Qt::LeftButton, {}, QPoint(8, reconnect->height() / 2));
    EXPECT_TRUE(reconnect->isChecked());

    // A segment the model refuses: the stored window stays selected.
    auto* day = find<QToolButton>("host.connection.reconnect-window.1");
    auto* always = find<QToolButton>("host.connection.reconnect-window.2");
    ASSERT_TRUE(day && always);
    // Segment 2 stands for the stored untilRevoked and segment 1 for oneDay, as the call recorded
    // below shows.
    EXPECT_TRUE(always->isChecked());
    QTest::mouseClick(day, Qt::LeftButton);
    EXPECT_EQ(actions.calls.back(), "setAutomaticReconnectWindow oneDay");
    EXPECT_TRUE(always->isChecked());
    EXPECT_FALSE(day->isChecked());

    auto* timeout = find<QComboBox>("host.connection.active-timeout.menu");
    ASSERT_NE(timeout, nullptr);
    timeout->setFocus();
    // On a closed combo box Down moves from entry 0 to 1, which asks for oneHour and is refused,
    // so the index returns to 0. End then jumps to the last entry, 2, which asks for oneDay and is
    // accepted.
    QTest::keyClick(timeout, Qt::Key_Down);
    EXPECT_EQ(actions.calls.back(), "setActiveConnectionTimeout oneHour");
    EXPECT_EQ(timeout->currentIndex(), 0) << "refused";
    QTest::keyClick(timeout, Qt::Key_End);
    EXPECT_EQ(actions.calls.back(), "setActiveConnectionTimeout oneDay");
    EXPECT_EQ(timeout->currentIndex(), 2) << "accepted";
}

TEST_F(WindowTest, TheDirectAddressFieldHasNoLimitAndIsBoundBothWays) {
    window->perform(WindowCommand::SelectWorkspace{HostWorkspace::connect});
    auto* field = find<QLineEdit>("host.connect.address");
    ASSERT_NE(field, nullptr);
    // QLineEdit stops at 32767 characters by default, so the limit has to be raised explicitly.
    EXPECT_EQ(field->maxLength(), std::numeric_limits<int>::max());
    EXPECT_EQ(field->placeholderText(), QStringLiteral("예: 192.168.1.25 또는 ipad.local"));
    // The model keeps what was typed; the field shows the model's text.
    actions.onCall = [this](const std::string& call) {
        const std::string prefix = "setManualAddress ";
        // rfind() from position 0 can match only at the start, which makes this a prefix test.
        if (call.rfind(prefix, 0) == 0)
            actions.window.state.manualAddress = call.substr(prefix.size());
    };
    // The keys arrive one at a time and the model's text comes back to the field while typing goes
    // on, so that echo must not lose or reorder characters.
    QTest::keyClicks(field, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(actions.calls.back(), "setManualAddress 127.0.0.1");
    EXPECT_EQ(field->text(), QStringLiteral("127.0.0.1"));
    QTest::keyClick(field, Qt::Key_Return);
    // The call carries no address: the model dials the text it was given by the earlier
    // setManualAddress.
    EXPECT_EQ(actions.calls.back(), "connectManualAddress");
    EXPECT_EQ(field->text(), QStringLiteral("127.0.0.1")) << "the window never clears it";

    const std::string long300(300, '1');
    field->clear();
    QTest::keyClicks(field, QString::fromStdString(long300));
    EXPECT_EQ(actions.window.state.manualAddress, long300);

    auto* dial = named<QPushButton>("인증 후 연결");
    ASSERT_NE(dial, nullptr);
    EXPECT_TRUE(dial->isEnabled());
    actions.window.state.connectionPolicy = ConnectionPolicy::usbOnly;
    render();
    EXPECT_FALSE(dial->isEnabled());
    // Return still asks the model, which says why it cannot dial.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(actions.calls.back(), "connectManualAddress");
}

TEST_F(WindowTest, LongOddNamesStayOnOneElidedLineAndTheWindowGrowsNoWider) {
    // Both widths are taken before the long names go in, as the baseline for the checks below.
    const int width = window->width();
    const int minimum = window->minimumSizeHint().width();
    std::string name;
    // size() counts UTF-8 bytes, so the name ends at the first whole repeat that reaches 10240.
    for (int i = 0; name.size() < 10240; ++i) {
        // Each piece targets a different mistake: the line break would add a line, U+202E would
        // reverse the text after it, %1 would be filled by a later QString::arg(), and the tags
        // would turn bold in rich text.
        name += "긴 이름 line\nbreak \u202Eevil\u202C %1 <b>x</b> ";
    }
    auto& s = actions.window;
    s.nearbyReceivers = {{testing::receiver(name, LinkKind::wifi, name), false, true}};
    s.state.usbDevices = {USBMuxDevice{3, name, "USB"}};
    s.state.trustedDevices = {testing::trustRecord(1, name)};
    window->perform(
        WindowCommand::SetSectionExpanded{WindowCommand::SidebarSection::trustedDevices, true});
    window->perform(WindowCommand::SelectWorkspace{HostWorkspace::connect});
    render();
    settle();
    EXPECT_EQ(window->width(), width);
    // The minimum may rise to 940 at most, or stay where it was if it was already larger.
    EXPECT_LE(window->minimumSizeHint().width(), std::max(minimum, 940));
    int shown = 0;
    for (auto* label : window->findChildren<QLabel*>()) {
        // Only labels that carry the name are checked, and each of them has to be an ElidedLabel.
        if (!label->text().contains(QStringLiteral("긴 이름"))) continue;
        EXPECT_NE(dynamic_cast<ElidedLabel*>(label), nullptr) << "a name is an elided line";
        ++shown;
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->height(), label->fontMetrics().height()) << "one line";
        EXPECT_LE(label->width(), window->width());
    }
    EXPECT_GE(shown, 3);  // the card's name and its detail line, the record's name

    // The confirmation with the name: plain text, no wider than its limit.
    window->perform(WindowCommand::RequestTrustRecordRemoval{s.state.trustedDevices[0]});
    auto* dialog = window->dialogs().current();
    ASSERT_NE(dialog, nullptr);
    // The dialog's width is read only once it is on screen and has been laid out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_LE(dialog->width(), 520);
    // The accessible name keeps the whole text, line breaks and %1 included, however little of it
    // the button has room to show.
    EXPECT_EQ(dialog->buttons()[0]->accessibleName().toStdString(), "‘" + name + "’ 삭제");
}

TEST_F(WindowTest, EveryActivationAsksTheModelAgain) {
    // Drops whatever the window asked for while it was being set up, so the comparison below can
    // be exact.
    actions.calls.clear();
    // The signal is emitted directly, so the test does not depend on the desktop giving the window
    // focus. Comparing the whole list also proves that going inactive asks for nothing.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"presentPermissionSetupIfNeeded",
                                                       "presentPermissionSetupIfNeeded"}));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
