/*
 * Renders the main window over one scripted model snapshot and saves a PNG of each workspace, of
 * the sidebar with one section opened at a time, and of the trust reset dialog. The model is
 * filled first and reaches the window through render(); after that only window commands change
 * what is shown. Each picture settles the event queue before it grabs the widget, so that posted
 * layout and repaint work is done.
 */
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>

#include "app/ui/window/host_sidebar.hpp"
#include "tests/app/ui/hangul_guard.hpp"
#include "tests/app/ui/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::WindowTest;

// Screenshots of every workspace and of the sidebar with each section open,
// kept under the build folder for a reader to look at. A font without Hangul
// would make them boxes, so that is checked first.
TEST_F(WindowTest, ScreenshotsOfEachWorkspaceAndExpandedSection) {
    ASSERT_EQ(testing::hangulProblem(), "");
    const QString folder = QStringLiteral(QUORVEL_WINDOW_SCREENSHOTS);
    ASSERT_TRUE(QDir().mkpath(folder));
    auto& s = actions.window;
    s.isConnectionSetupComplete = false;
    s.runtimeCompatibilityMessage = "가상 확장 화면 런타임 확인 완료";
    s.roomCorrectionStatusText = "룸 EQ 미적용 · iPhone 청취 위치 6대역 측정이 필요합니다.";
    s.receiverLimitSummary = "우선 지원·검증 · 최대 2대";
    s.state.permissionGuidance =
        "최초 설치에서 화면 기록을 한 번 허용하면 다음 실행부터 자동으로 인식합니다.";
    s.state.trustedDevices = {testing::trustRecord(1, "거실 iPad"),
                              testing::trustRecord(2, "주방 iPhone")};
    s.nearbyReceivers = {testing::nearby("거실 iPad"), testing::nearby("서재 iPad", true, true)};
    s.state.usbDevices = {USBMuxDevice{7, "00008110-000A1B2C3D4E", "USB"}};
    s.state.manualAddress = "192.168.1.25";
    s.canRefreshNearbyReceivers = true;
    render();

    // An ASSERT in here returns from the lambda only: a picture that cannot be saved marks the
    // test failed, and the loops go on to the next one.
    auto save = [&](const QString& name) {
        settle();
        const QImage shot = window->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        ASSERT_TRUE(shot.save(folder + QStringLiteral("/") + name + QStringLiteral(".png")))
            << name.toStdString();
    };
    for (auto workspace : allWorkspaces) {
        window->perform(WindowCommand::SelectWorkspace{workspace});
        save(QStringLiteral("workspace-") + QString::fromUtf8(caseName(workspace).data()));
    }
    using WindowCommand::SidebarSection;
    struct Section {
        SidebarSection section;
        const char* name;
        const char* header;
    };
    for (const auto& [section, name, header] :
         {Section{SidebarSection::connectionSettings, "connection-settings",
                  "host.connection.advanced-section"},
          Section{SidebarSection::permissions, "permissions", "host.permissions.section"},
          Section{SidebarSection::trustedDevices, "trusted-devices",
                  "host.trusted-devices.section"},
          Section{SidebarSection::diagnostics, "diagnostics", "host.diagnostics.section"}}) {
        window->perform(WindowCommand::SetSectionExpanded{section, true});
        settle();
        // The section's header at the top of the sidebar's view.
        auto* top = find<QWidget>(header);
        ASSERT_NE(top, nullptr) << header;
        auto& scroll = window->sidebar();
        // mapTo gives the header's place within the scrolled content, not on screen, so it serves
        // as the scroll value; 8 less leaves a small gap above it, and the scroll bar clamps a
        // value outside its range.
        scroll.verticalScrollBar()->setValue(top->mapTo(scroll.widget(), QPoint(0, 0)).y() - 8);
        save(QStringLiteral("section-") + QString::fromUtf8(name));
        // Closed again so that this section does not show in the next one's picture.
        window->perform(WindowCommand::SetSectionExpanded{section, false});
    }
    window->perform(WindowCommand::RequestTrustReset{});
    ASSERT_NE(window->dialogs().current(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->dialogs().current()));
    settle();
    // The dialog is a window of its own, so grabbing the main window would not include it.
    ASSERT_TRUE(window->dialogs().current()->grab().toImage().save(
        folder + QStringLiteral("/dialog-trust-reset.png")));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
