// The main window's render: a snapshot with 8 nearby receivers, 8 cable
// devices, 8 trust records and 4 sessions, applied to the whole window (frame,
// sidebar with every section open, connect page), against building the
// presenters' output from it alone, in the same run; and the writes an
// unchanged snapshot makes (none). Offscreen: no display server is needed.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/presenters/host_command_presenter.hpp"
#include "app/ui/main_window.hpp"
#include "app/ui/widget_updates.hpp"
#include "app/ui/window/window_style.hpp"
#include "core/support/uuid.hpp"

namespace {

using namespace quorvel;

// The model as far as the window asks it: the snapshot, and operations that
// change nothing.
class StillModel final : public HostWindowActions {
public:
    HostWindowSnapshot snapshot;
    HostWindowSnapshot windowSnapshot() const override { return snapshot; }
    void presentPermissionSetupIfNeeded() override {}
    void cancelQRInvitation() override {}
    void cancelPairing() override {}
    void setPairingCode(std::string) override {}
    void submitPairingCode() override {}
    void refreshReceivers() override {}
    void refreshPermissions() override {}
    void createQRInvitation() override {}
    void setAutomaticReconnectEnabled(bool) override {}
    void setAutomaticReconnectWindow(TrustedReconnectWindow) override {}
    void setActiveConnectionTimeout(ActiveConnectionTimeout) override {}
    void setConnectionPolicy(ConnectionPolicy) override {}
    void setNewDeviceSessionPreset(DeviceSessionPreset) override {}
    void setMultiReceiverBetaEnabled(bool) override {}
    void setPlacement(DisplayEdge) override {}
    void setDefaultQualityProfile(StreamQualityProfile) override {}
    void setTouchInputEnabled(bool) override {}
    void setAccessoryInputEnabled(bool) override {}
    void setHasPresentedPermissionSetupThisLaunch(bool) override {}
    void setShowingPermissionSetup(bool) override {}
    void setStatusMessage(std::string) override {}
    void requestScreenCapturePermission() override {}
    void requestAccessibilityPermission() override {}
    bool openPrivacySettings(const std::string&, const std::string&) override { return false; }
    void refreshPermissionStatus() override {}
    void continuePermissionSetup() override {}
    void performConnectionRecoveryAction(ConnectionRecoveryAction) override {}
    bool openApplicationsFolder() override { return false; }
    bool openKeychainAccess() override { return false; }
    void removeTrustedDevice(const TrustedPeerRecord&) override {}
    void resetTrustedDevices() override {}
    std::string proposedDiagnosticsFileName() const override { return {}; }
    void exportPrivacySafeDiagnostics(const std::string&) override {}
    void recoverCursorAndDisconnectAll() override {}
    void connectReceiver(const DiscoveredReceiver&, DeviceSessionRoles) override {}
    void connectUSBDevice(const USBMuxDevice&, DeviceSessionPreset) override {}
    void setManualAddress(std::string) override {}
    void connectManualAddress() override {}
    void changePresentationMode(const DeviceID&, DisplayPresentationMode) override {}
    void stopProgramAudio(const std::string&) override {}
    void startSpeakerIdentificationTest() override {}
    void applyConfirmedSpeakerPlacementToDisplays() override {}
    void startSurroundGroupPulse() override {}
    void disconnectReceiver(const DeviceID&) override {}
    void applyAutomaticReconnectChoice(TrustedReconnectWindow,
                                       const std::optional<std::string>&) override {}
    void declineAutomaticReconnect() override {}
};

QApplication& application() {
    static int argc = 1;
    static char name[] = "quorvel_window_bench";
    static char* argv[] = {name, nullptr};
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = [] {
        auto* created = new QApplication(argc, argv);
        applyLightAppearance(*created);
        return created;
    }();
    return *app;
}

DeviceID device(int n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[14] = 0x40;
    bytes[15] = static_cast<std::uint8_t>(n);
    return DeviceID{Uuid(bytes)};
}

// The busy one and the status line differ between the two, as between two
// renders of a connection in progress.
HostWindowSnapshot snapshot(int variant) {
    HostWindowSnapshot s;
    s.state.statusMessage = variant == 0 ? "거실 iPad 3에 연결하는 중입니다."
                                         : "거실 iPad 3의 신원을 확인하는 중입니다.";
    s.state.permissionGuidance = "필수 권한 준비 완료";
    s.state.isRunning = true;
    s.state.qrQuickConnectionAvailability = HostQRQuickConnectionAvailability::ready;
    s.state.manualAddress = "192.168.1.25";
    s.isConnectionSetupComplete = true;
    s.canRefreshNearbyReceivers = variant == 0;
    s.mediaSessionCount = 4;
    s.receiverLimitSummary = "3·4대 베타 연결 사용 중 · 우선 지원 범위 밖";
    s.runtimeCompatibilityMessage = "가상 확장 화면 런타임 확인 완료";
    s.roomCorrectionStatusText = "룸 EQ 미적용 · iPhone 청취 위치 6대역 측정이 필요합니다.";
    for (int i = 0; i < 8; ++i) {
        DiscoveredReceiver receiver;
        receiver.displayName = "거실 iPad " + std::to_string(i);
        receiver.endpoint = ServiceEndpoint{receiver.displayName, "_quorvel._tcp", "local.", {}};
        receiver.linkKind = i % 2 == 0 ? LinkKind::wifi : LinkKind::thunderboltOrEthernet;
        receiver.interfaceName = "en" + std::to_string(i);
        s.state.discoveredReceivers.push_back(receiver);
        s.nearbyReceivers.push_back({receiver, variant == 1 && i == 3, i == 5});
        s.state.usbDevices.push_back(USBMuxDevice{static_cast<std::uint32_t>(i + 1),
                                                  "00008110-00" + std::to_string(i), "USB"});
        TrustedPeerRecord record;
        record.deviceID = device(i + 1);
        record.displayName = "신뢰 기기 " + std::to_string(i);
        record.signingPublicKey = Bytes(32, static_cast<std::uint8_t>(i));
        s.state.trustedDevices.push_back(record);
    }
    for (int i = 0; i < 4; ++i) {
        s.state.connectedDeviceSessions.push_back(
            {device(i + 20), "연결 기기 " + std::to_string(i), DeviceSessionRoles::displayAndAudio,
             DeviceSessionRoles::displayAndAudio, DeviceSessionRoles::displayAndAudio,
             DeviceSessionConnectionPhase::ready});
        ControlCenterNodeSummary node;
        node.id = device(i + 20);
        node.name = "연결 기기 " + std::to_string(i);
        s.controlCenterNodes.push_back(node);
    }
    return s;
}

HostRootViewState openEverything() {
    HostRootViewState state;
    state.selectedWorkspace = HostWorkspace::connect;
    state.isConnectionSettingsSectionExpanded = state.isPermissionsSectionExpanded =
        state.isTrustedDevicesSectionExpanded = state.isDiagnosticsSectionExpanded = true;
    return state;
}

struct Window {
    StillModel model;
    std::unique_ptr<MainWindow> window;
    std::vector<HostCommandPresentation> commands = presentHostCommands({});

    Window() {
        application();
        model.snapshot = snapshot(0);
        window = std::make_unique<MainWindow>(model);
        window->resize(1180, 780);
        window->updateViewState([](HostRootViewState& s) { s = openEverything(); });
        window->apply(model.snapshot, commands);
        window->show();
        QCoreApplication::processEvents();
    }
};

// Two snapshots that alternate: each render changes what a connection in
// progress changes. Both sides start from a ready copy.
void BM_WindowAgainstPresenters(benchmark::State& state) {
    Window w;
    const HostWindowSnapshot snapshots[2] = {snapshot(0), snapshot(1)};
    const HostRootViewState view = openEverything();
    using Clock = std::chrono::steady_clock;
    Clock::duration presenting{}, applying{};
    int variant = 0;
    for (auto _ : state) {
        variant ^= 1;
        auto start = Clock::now();
        auto presentation = presentHostWindow(snapshots[variant], view);
        benchmark::DoNotOptimize(presentation);
        presenting += Clock::now() - start;
        HostWindowSnapshot copy = snapshots[variant];
        start = Clock::now();
        w.window->apply(std::move(copy), w.commands);
        applying += Clock::now() - start;
    }
    const double present = std::chrono::duration<double, std::micro>(presenting).count();
    const double apply = std::chrono::duration<double, std::micro>(applying).count();
    const double n = static_cast<double>(state.iterations());
    state.counters["present_us"] = present / n;
    state.counters["apply_us"] = apply / n;
    state.counters["ratio"] = apply / present;
}
BENCHMARK(BM_WindowAgainstPresenters)->Unit(benchmark::kMicrosecond);

void BM_UnchangedSnapshot(benchmark::State& state) {
    Window w;
    const HostWindowSnapshot same = snapshot(0);
    w.window->apply(same, w.commands);
    const auto before = widgetWriteCount();
    for (auto _ : state) {
        HostWindowSnapshot copy = same;
        w.window->apply(std::move(copy), w.commands);
    }
    state.counters["writes"] = static_cast<double>(widgetWriteCount() - before);
}
BENCHMARK(BM_UnchangedSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
