#include <gtest/gtest.h>

#include "app/presenters/host_command_presenter.hpp"
#include "app/presenters/host_shell_model.hpp"
#include "app/presenters/main_window_presenter.hpp"
#include "app/presenters/menu_bar_label_presenter.hpp"

namespace quorvel {
namespace {

TEST(MenuBarLabelPresenter, CountsMediaSessions) {
    struct Case {
        std::int64_t sessions;
        const char* symbol;
        const char* text;
    };
    const Case cases[] = {{0, "display", "Brelvane, 연결 대기"},
                          {1, "display.2", "Brelvane, 1대 연결"},
                          {2, "display.2", "Brelvane, 2대 연결"}};
    for (const auto& c : cases) {
        HostShellSnapshot s;
        s.mediaSessionCount = c.sessions;
        EXPECT_EQ(presentMenuBarLabel(s), (MenuBarLabelPresentation{c.symbol, c.text}));
    }
}

TEST(HostCommandPresenter, RecoveryCommandIsDisabledWhileARecoveryRuns) {
    HostShellSnapshot s;
    auto idle = presentHostCommands(s);
    ASSERT_EQ(idle.size(), 5u);
    EXPECT_EQ(idle[4].id, HostCommandID::exportDiagnostics);
    EXPECT_EQ(idle[4].menu, HostCommandMenu::application);
    EXPECT_EQ(idle[0].title, "권한 설정 도우미\u2026");
    EXPECT_TRUE(idle[1].separatorBefore);
    EXPECT_EQ(idle[3].title, "커서 복구\u00b7모든 연결 종료");
    EXPECT_EQ(idle[3].menu, HostCommandMenu::safety);
    EXPECT_EQ(idle[3].shortcuts.at(0), "Ctrl+Alt+Meta+R");
    EXPECT_TRUE(idle[3].enabled);

    s.isEmergencyRecoveryRunning = true;
    auto running = presentHostCommands(s);
    EXPECT_FALSE(running[3].enabled);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(running[i].enabled);
}

TEST(MainWindowPresenter, ShowsStatusGuidanceAndReadinessChecksInOrder) {
    HostShellSnapshot s;
    s.statusMessage = "주변 기기를 찾는 중입니다.";
    s.permissionGuidance = "권한 상태를 확인하는 중입니다.";
    s.readiness = ConnectionReadinessDiagnostic::evaluate(ConnectionReadinessSnapshot::make(
        ConnectionReadinessTarget::display, true, false, false, false,
        LocalNetworkReadiness::unknown, true, true, 0, 0, 0, 0));
    auto p = presentMainWindow(s);
    EXPECT_EQ(p.statusMessage, s.statusMessage);
    EXPECT_EQ(p.permissionGuidance, s.permissionGuidance);
    EXPECT_FALSE(p.isReady);  // screen capture is blocked
    ASSERT_EQ(p.readinessRows.size(), s.readiness.checks.size());
    EXPECT_EQ(p.readinessRows[0].key, "virtualDisplayRuntime");
    EXPECT_EQ(p.readinessRows[1].key, "screenCapturePermission");
    EXPECT_EQ(p.readinessRows[1].title, "화면 기록 권한 필요");
    EXPECT_EQ(p.readinessRows[1].symbol, "xmark.octagon.fill");
    EXPECT_EQ(p.readinessRows[0].symbol, "checkmark.circle.fill");
}

// Records the calls in order, to check the command's sequence.
class RecordingModel final : public HostShellModel {
public:
    std::vector<std::string> calls;
    HostShellSnapshot snapshot() const override { return {}; }
    void start() override { calls.push_back("start"); }
    void stop(std::function<void()> completion) override { completion(); }
    void presentPermissionSetupIfNeeded() override { calls.push_back("presentIfNeeded"); }
    void refreshPermissions() override { calls.push_back("refreshPermissions"); }
    void setHasPresentedPermissionSetupThisLaunch(bool v) override {
        calls.push_back(std::string("presented=") + (v ? "1" : "0"));
    }
    void setShowingPermissionSetup(bool v) override {
        calls.push_back(std::string("showing=") + (v ? "1" : "0"));
    }
    void setStatusMessage(std::string m) override { calls.push_back("status=" + m); }
    void requestScreenCapturePermission() override {}
    void requestAccessibilityPermission() override {}
    void recoverCursorAndDisconnectAll() override {}
    void refreshReceivers() override {}
    void setNewDeviceSessionPreset(DeviceSessionPreset) override {}
    void changeSessionMode(const DeviceID&, DeviceSessionPreset) override {}
    void disconnectReceiver(const DeviceID&) override {}
    void connectUSBDevice(const USBMuxDevice&, DeviceSessionPreset) override {}
    void connectReceiver(const DiscoveredReceiver&, DeviceSessionRoles) override {}
};

TEST(PermissionAssistantCommand, RefreshesMarksShowsAndSays) {
    RecordingModel model;
    runPermissionAssistantCommand(model);
    const std::vector<std::string> expected = {
        "refreshPermissions", "presented=1", "showing=1",
        "status=권한 설정 도우미가 필요한 준비 단계를 순서대로 안내합니다."};
    EXPECT_EQ(model.calls, expected);
}

}  // namespace
}  // namespace quorvel
