// The main window's render: a snapshot with 8 nearby receivers, 8 cable
// devices, 8 trust records and 4 sessions, applied to the whole window (frame,
// sidebar with every section open, connect page), against building the
// presenters' output from it alone, in the same run; and the writes an
// unchanged snapshot makes (none). Each runs with no sheet, with the
// readiness sheet (eight findings) and with the QR invitation sheet (whose
// code an unchanged snapshot never encodes again). Offscreen: no display
// server is needed.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/presenters/host_command_presenter.hpp"
#include "app/presenters/window/connection_readiness_sheet_presenter.hpp"
#include "app/presenters/window/qr_invitation_sheet_presenter.hpp"
#include "app/ui/main_window.hpp"
#include "app/ui/widget_updates.hpp"
#include "app/ui/window/qr_invitation_sheet.hpp"
#include "app/ui/window/sheet_host.hpp"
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
    void changeSessionMode(const DeviceID&, DeviceSessionPreset) override {}
    void stopProgramAudio(const std::string&) override {}
    void startSpeakerIdentificationTest() override {}
    void applyConfirmedSpeakerPlacementToDisplays() override {}
    void startSurroundGroupPulse() override {}
    void disconnectReceiver(const DeviceID&) override {}
    void applyAutomaticReconnectChoice(TrustedReconnectWindow,
                                       const std::optional<std::string>&) override {}
    void declineAutomaticReconnect() override {}
    void moveCursorToDisplay(const DeviceID&) override {}
    void returnCursorToMainDisplay() override {}
    void pullFocusedWindow(const DeviceID&) override {}
    void transferFocusedWindow(const WindowTransferRequest&) override {}
    void setDisplayPanelBrightness(std::optional<double>, const DeviceID&) override {}
    void setQualityCap(StreamQualityProfile, const DeviceID&) override {}
    void resetDisplayAppearance(const DeviceID&) override {}
    void requestSpeakerRoleUpgrade(const DeviceID&) override {}
    void retrySpeakerRolePreparation(const DeviceID&) override {}
    void reissueRemoteInputGrants() override {}
    void recallSecondaryDisplayWindows() override {}
    void allowAutomaticReconnect(const DeviceID&) override {}
    void setHeadPointerFocusEnabled(bool) override {}
    void registerHeadPointerDirection(const DeviceID&) override {}
    void resetHeadPointerRegistrations() override {}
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

// The sheet a run keeps open.
enum class OpenSheet : int { none, readiness, qrInvitation };

const char* sheetName(OpenSheet sheet) {
    switch (sheet) {
        case OpenSheet::none:
            return "no sheet";
        case OpenSheet::readiness:
            return "readiness sheet";
        case OpenSheet::qrInvitation:
            return "QR sheet";
    }
    return "";
}

// The countdown reads this clock: a render in the same second writes nothing.
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1'800'000'000)};

// Every check the host makes; the discovery finding moves between the two
// variants, as a refresh moves it.
ConnectionReadinessReport readiness(int variant) {
    using ID = ConnectionReadinessCheckID;
    using L = ConnectionReadinessLevel;
    using A = ConnectionRecoveryAction;
    ConnectionReadinessReport report;
    auto add = [&](ID id, L level, A action) {
        report.checks.push_back({id, level, "점검 항목 " + std::to_string(report.checks.size()),
                                 "이 항목의 상태와 다음에 할 일을 설명하는 한 줄입니다.", action});
    };
    add(ID::virtualDisplayRuntime, L::passed, A::none);
    add(ID::screenCapturePermission, L::passed, A::none);
    add(ID::accessibilityPermission, L::attention, A::openAccessibilitySettings);
    add(ID::localNetworkPermission, L::information, A::none);
    add(ID::transportPolicy, L::passed, A::none);
    add(ID::discovery, variant == 0 ? L::attention : L::passed,
        variant == 0 ? A::refreshDiscovery : A::none);
    add(ID::trustedDevice, L::information, A::pairOrResumeTrustedDevice);
    add(ID::activeSession, L::passed, A::none);
    return report;
}

// The busy one and the status line differ between the two, as between two
// renders of a connection in progress.
HostWindowSnapshot snapshot(int variant, OpenSheet sheet = OpenSheet::none) {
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
    if (sheet == OpenSheet::readiness) s.readiness = readiness(variant);
    if (sheet == OpenSheet::qrInvitation) {
        // An invitation's URL is about this long; it stays while it runs.
        std::string payload = "quorvel://pair?v=1&k=";
        payload.append(180, 'K');
        s.state.qrInvitationPayload = payload;
        s.state.qrInvitationExpiresAt = kNow + std::chrono::seconds(60);
    }
    return s;
}

HostRootViewState openEverything(OpenSheet sheet = OpenSheet::none) {
    HostRootViewState state;
    state.isShowingConnectionDiagnostic = sheet == OpenSheet::readiness;
    state.selectedWorkspace = HostWorkspace::connect;
    state.isConnectionSettingsSectionExpanded = state.isPermissionsSectionExpanded =
        state.isTrustedDevicesSectionExpanded = state.isDiagnosticsSectionExpanded = true;
    return state;
}

struct Window {
    StillModel model;
    std::unique_ptr<MainWindow> window;
    std::vector<HostCommandPresentation> commands = presentHostCommands({});

    explicit Window(OpenSheet sheet) {
        application();
        model.snapshot = snapshot(0, sheet);
        window = std::make_unique<MainWindow>(model);
        window->setWallClock([] { return kNow; });
        window->resize(1180, 780);
        window->show();
        window->updateViewState([sheet](HostRootViewState& s) { s = openEverything(sheet); });
        window->apply(model.snapshot, commands);
        QCoreApplication::processEvents();
    }

    // Whether the sheet a run asked for is the one showing.
    bool shows(OpenSheet sheet) const {
        const auto id = window->sheets().currentID();
        switch (sheet) {
            case OpenSheet::none:
                return !id;
            case OpenSheet::readiness:
                return id == HostSheetID::connectionReadiness;
            case OpenSheet::qrInvitation:
                return id == HostSheetID::qrInvitation;
        }
        return false;
    }

    // How often the QR sheet has drawn its code so far.
    int qrEncodes() const {
        auto* sheet = dynamic_cast<QRInvitationSheet*>(window->sheets().current());
        return sheet ? sheet->encodeCount() : 0;
    }
};

// The sheet's own presenter part of a render, as the window runs it.
void presentSheet(const HostWindowSnapshot& snapshot, OpenSheet sheet) {
    if (sheet == OpenSheet::readiness) {
        auto presentation = presentConnectionReadinessSheet(snapshot.readiness);
        benchmark::DoNotOptimize(presentation);
    } else if (sheet == OpenSheet::qrInvitation) {
        auto countdown = invitationCountdown(*snapshot.state.qrInvitationExpiresAt, kNow);
        benchmark::DoNotOptimize(countdown);
    }
}

// Two snapshots that alternate: each render changes what a connection in
// progress changes. Both sides start from a ready copy.
void BM_WindowAgainstPresenters(benchmark::State& state) {
    const auto sheet = static_cast<OpenSheet>(state.range(0));
    state.SetLabel(sheetName(sheet));
    Window w(sheet);
    if (!w.shows(sheet)) return state.SkipWithError("the sheet did not open");
    const HostWindowSnapshot snapshots[2] = {snapshot(0, sheet), snapshot(1, sheet)};
    const HostRootViewState view = openEverything(sheet);
    using Clock = std::chrono::steady_clock;
    Clock::duration presenting{}, applying{};
    int variant = 0;
    for (auto _ : state) {
        variant ^= 1;
        auto start = Clock::now();
        auto presentation = presentHostWindow(snapshots[variant], view);
        benchmark::DoNotOptimize(presentation);
        presentSheet(snapshots[variant], sheet);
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
BENCHMARK(BM_WindowAgainstPresenters)
    ->Unit(benchmark::kMicrosecond)
    ->DenseRange(0, static_cast<int>(OpenSheet::qrInvitation));

void BM_UnchangedSnapshot(benchmark::State& state) {
    const auto sheet = static_cast<OpenSheet>(state.range(0));
    state.SetLabel(sheetName(sheet));
    Window w(sheet);
    if (!w.shows(sheet)) return state.SkipWithError("the sheet did not open");
    const HostWindowSnapshot same = snapshot(0, sheet);
    w.window->apply(same, w.commands);
    const auto writesBefore = widgetWriteCount();
    const int encodesBefore = w.qrEncodes();
    for (auto _ : state) {
        HostWindowSnapshot copy = same;
        w.window->apply(std::move(copy), w.commands);
    }
    state.counters["writes"] = static_cast<double>(widgetWriteCount() - writesBefore);
    state.counters["qr_encodes"] = static_cast<double>(w.qrEncodes() - encodesBefore);
}
BENCHMARK(BM_UnchangedSnapshot)
    ->Unit(benchmark::kMicrosecond)
    ->DenseRange(0, static_cast<int>(OpenSheet::qrInvitation));

}  // namespace
