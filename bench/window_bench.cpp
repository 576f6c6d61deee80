// The main window's render: a snapshot with 8 nearby receivers, 8 cable
// devices, 8 trust records and 4 sessions, applied to the whole window (frame,
// sidebar with every section open, connect page), against building the
// presenters' output from it alone, in the same run; the same with a status
// line never shown before in each render (text the window has not measured
// yet); and the writes an unchanged snapshot makes (none). Each runs with no
// sheet, with the readiness sheet (eight findings) and with the QR invitation
// sheet (whose code an unchanged snapshot never encodes again). Then eight
// receivers (eight nodes, display cards, speaker channels with their health,
// clock rows and paused devices, a pending left/right plan and a camera
// proposal) on each workspace page in turn with the control center open over
// it, against the window's and the control center's presenters alone, and
// the same eight again (no widget written). Every render is to cost at most
// twice its presenters (`ratio`). Offscreen: no display server is needed.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/presenters/host_command_presenter.hpp"
#include "app/presenters/window/connection_readiness_sheet_presenter.hpp"
#include "app/presenters/window/control_center/control_center_sheet_presenter.hpp"
#include "app/presenters/window/qr_invitation_sheet_presenter.hpp"
#include "app/ui/main_window.hpp"
#include "app/ui/quiet_window_actions.hpp"
#include "app/ui/widget_updates.hpp"
#include "app/ui/window/qr_invitation_sheet.hpp"
#include "app/ui/window/sheet_host.hpp"
#include "app/ui/window/window_style.hpp"
#include "core/support/uuid.hpp"

namespace {

using namespace quorvel;

// The model as far as the window asks it: the snapshot, and operations that
// change nothing.
class StillModel final : public QuietWindowActions<HostWindowActions> {
public:
    HostWindowSnapshot snapshot;
    HostWindowSnapshot windowSnapshot() const override { return snapshot; }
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

// The event loop's turn after a render, as the host's window has it between
// two snapshots (paints, deferred deletions), outside the timing. Without it
// every delivered request stays in the application's posted-event list,
// which only a full delivery compacts, and each later render walks a list
// as long as the run so far.
void betweenRenders() {
    QCoreApplication::processEvents();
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

// The paired timing of every comparison: the presenters' part of a render
// (`present`), then the window applying the same snapshot from a ready copy,
// the two snapshots in turns (`change` may alter the next one first), the
// event loop's turn after each; both means and their ratio.
template <class Present, class Change>
void timeAgainstPresenters(benchmark::State& state, MainWindow& window,
                           const std::vector<HostCommandPresentation>& commands,
                           HostWindowSnapshot (&snapshots)[2], Present present, Change change) {
    using Clock = std::chrono::steady_clock;
    Clock::duration presenting{}, applying{};
    int variant = 0;
    for (auto _ : state) {
        variant ^= 1;
        change(snapshots[variant]);
        auto start = Clock::now();
        present(snapshots[variant]);
        presenting += Clock::now() - start;
        HostWindowSnapshot copy = snapshots[variant];
        start = Clock::now();
        window.apply(std::move(copy), commands);
        applying += Clock::now() - start;
        betweenRenders();
    }
    const double presented = std::chrono::duration<double, std::micro>(presenting).count();
    const double applied = std::chrono::duration<double, std::micro>(applying).count();
    const double n = static_cast<double>(state.iterations());
    state.counters["present_us"] = presented / n;
    state.counters["apply_us"] = applied / n;
    state.counters["ratio"] = applied / presented;
}

// Two snapshots that alternate: each render changes what a connection in
// progress changes. Both sides start from a ready copy.
void BM_WindowAgainstPresenters(benchmark::State& state) {
    const auto sheet = static_cast<OpenSheet>(state.range(0));
    state.SetLabel(sheetName(sheet));
    Window w(sheet);
    if (!w.shows(sheet)) return state.SkipWithError("the sheet did not open");
    HostWindowSnapshot snapshots[2] = {snapshot(0, sheet), snapshot(1, sheet)};
    const HostRootViewState view = openEverything(sheet);
    timeAgainstPresenters(
        state, *w.window, w.commands, snapshots,
        [&](const HostWindowSnapshot& s) {
            auto presentation = presentHostWindow(s, view);
            benchmark::DoNotOptimize(presentation);
            presentSheet(s, sheet);
        },
        [](HostWindowSnapshot&) {});
}
BENCHMARK(BM_WindowAgainstPresenters)
    ->Unit(benchmark::kMicrosecond)
    ->DenseRange(0, static_cast<int>(OpenSheet::qrInvitation));

// The same two renders, each with a status line the window never showed
// before (a count that keeps going up): what a render costs when its text
// was never measured.
void BM_NewStatusEachRender(benchmark::State& state) {
    state.SetLabel("no sheet, a new status each render");
    Window w(OpenSheet::none);
    HostWindowSnapshot snapshots[2] = {snapshot(0), snapshot(1)};
    const HostRootViewState view = openEverything();
    long long count = 0;
    timeAgainstPresenters(
        state, *w.window, w.commands, snapshots,
        [&](const HostWindowSnapshot& s) {
            auto presentation = presentHostWindow(s, view);
            benchmark::DoNotOptimize(presentation);
        },
        [&](HostWindowSnapshot& s) {
            s.state.statusMessage =
                "거실 iPad 3의 소리를 다시 맞췄습니다 · 재동기화 " + std::to_string(++count) + "회";
        });
}
BENCHMARK(BM_NewStatusEachRender)->Unit(benchmark::kMicrosecond);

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

// --- eight receivers on every page, with the control center open -------------------

// Eight receivers, each a display and a speaker of the group: eight nodes,
// display cards, speaker channels with their health, clock rows and paused
// devices, the left/right choice waiting on its pending plan and a camera
// proposal. The two variants differ as two renders of a playing group do:
// the status line, each channel's health and the clock rows' estimates.
HostWindowSnapshot eightReceivers(int variant) {
    static constexpr SurroundChannelRole roles[] = {
        SurroundChannelRole::frontLeft, SurroundChannelRole::frontRight,
        SurroundChannelRole::center, SurroundChannelRole::surroundLeft,
        SurroundChannelRole::surroundRight};
    HostWindowSnapshot s;
    s.state.isRunning = true;
    s.state.statusMessage = variant == 0
                                ? "컴퓨터 음악·영상 소리 전송 중 · 수신기 8대"
                                : "컴퓨터 음악·영상 소리 전송 중 · 수신기 8대 · 재동기화 1회";
    s.state.permissionGuidance = "필수 권한 준비 완료";
    s.state.multiReceiverBetaEnabled = true;
    s.state.programAudioEnabled = true;
    s.state.programAudioVolume = 0.7;
    s.isConnectionSetupComplete = true;
    s.mediaSessionCount = 8;
    s.receiverLimitSummary = "3·4대 베타 연결 사용 중 · 우선 지원 범위 밖";
    s.runtimeCompatibilityMessage = "가상 확장 화면 런타임 확인 완료";
    s.roomCorrectionStatusText = "룸 EQ 미적용 · iPhone 청취 위치 6대역 측정이 필요합니다.";
    auto& audio = s.audio;
    audio.programAudioToggleHelpText = "암호화된 별도 통로로 컴퓨터 음악·영상 소리를 전송합니다.";
    audio.programAudioLayoutTitle = "5채널 서라운드";
    audio.programAudioOutputDetailText = "실제 캡처 48000 Hz · 2ch · 서라운드 5채널";
    audio.programAudioChannelCount = 8;
    audio.canStartSpeakerTest = audio.canStartSurroundGroupPulse = true;
    audio.canStartAcousticCalibration = audio.canStartListenerLocalization = true;
    audio.canStartCameraCalibration = true;
    audio.cameraCalibrationStatus = "카메라 배치 제안을 검토하세요.";
    audio.speakerIdentificationSummaryText = "왼쪽으로 제안한 기기가 실제 왼쪽인지 선택하세요.";
    audio.speakerIdentificationBasisExplanation = "컴퓨터의 화면 배치 순서로 제안했습니다.";

    std::vector<DeviceID> ids;
    DisplayCalibrationProposal proposal;
    for (int i = 0; i < 8; ++i) {
        const DeviceID id = device(i + 1);
        const std::string name = "거실 iPad " + std::to_string(i + 1);
        const auto role = i < 5 ? std::optional(roles[i]) : std::nullopt;
        ids.push_back(id);

        s.state.connectedDeviceSessions.push_back(
            {id, name, DeviceSessionRoles::displayAndAudio, DeviceSessionRoles::displayAndAudio,
             DeviceSessionRoles::displayAndAudio, DeviceSessionConnectionPhase::ready});
        ControlCenterNodeSummary node;
        node.id = id;
        node.name = name;
        node.sessionPhase = DeviceSessionConnectionPhase::ready;
        node.activeRoles = node.readyRoles = DeviceSessionRoles::displayAndAudio;
        node.presentationMode = DisplayPresentationMode::extended;
        node.channelRole = role;
        s.controlCenterNodes.push_back(node);

        ConnectedDisplaySummary display;
        display.id = id;
        display.name = name;
        display.mode = {2732, 2048, 2.0, 60};
        display.layoutOrder = i;
        display.status = "화면 표시 중";
        display.offsetX = 1366 * i;
        s.state.connectedDisplays.push_back(display);

        HostWindowSpeakerAssignment channel;
        channel.id = id;
        channel.deviceName = name;
        channel.channelRole = role;
        channel.channelGain = 0.5 + 0.05 * i;
        channel.timingDetail = "연결 · 미세 보정 +0 ms · 거리 2.5 m";
        channel.playbackHealthDetail = "수신 " + std::to_string(4800 * (i + 1) + variant) +
                                       " · 지연 0 · 보간 " + std::to_string(variant);
        audio.programAudioSpeakerAssignments.push_back(channel);
        ProgramAudioPlaybackHealth health;
        health.receivedPackets = 4800 * (i + 1) + variant;
        health.scheduledPackets = health.receivedPackets;
        health.concealedPackets = variant;
        health.outputLatencyMilliseconds = 10 + i;
        s.state.programAudioPlaybackHealth[id] = health;

        DeviceClockDiagnosticSummary clock;
        clock.id = id;
        clock.deviceName = name;
        clock.diagnostic.nodeID = id;
        clock.diagnostic.phase = ClockSynchronizationPhase::synchronized;
        clock.diagnostic.observationCount = 3;
        ClockSyncEstimate estimate;
        estimate.offsetNanoseconds = 40'000 * (i + 1) + 1'000 * variant;
        estimate.driftPartsPerMillion = 2.5 * i;
        estimate.confidence = 0.625;
        estimate.acceptedSampleCount = 3;
        clock.diagnostic.estimate = estimate;
        s.state.deviceClockDiagnostics.push_back(clock);

        TrustedPeerRecord trusted;
        trusted.deviceID = id;
        trusted.displayName = name;
        trusted.signingPublicKey = Bytes(32, static_cast<std::uint8_t>(i + 1));
        s.state.trustedDevices.push_back(trusted);
        TrustedPeerRecord paused = trusted;
        paused.deviceID = device(i + 40);
        paused.displayName = "서재 iPad " + std::to_string(i + 1);
        s.deviceControls.automaticConnectionPausedDevices.push_back(paused);
        s.state.trustedDevices.push_back(paused);

        audio.speakerEndpointChoices.push_back({id, name, i == 0});
        if (i > 0) {
            DisplayCalibrationPlacement placement;
            placement.displayID = id;
            placement.anchorID = ids[i - 1];
            placement.edge = DisplayEdge::right;
            placement.order = i;
            placement.offset = {1366 * i, 0};
            placement.relativeScale = 1;
            placement.confidence = 0.875;
            proposal.placements.push_back(placement);
        }
    }
    // A left/right plan names at most four speakers: the first four.
    s.state.pendingSpeakerIdentificationPlan = SpeakerIdentificationPlan::make(
        std::span<const DeviceID>(ids).first(4), SpeakerIdentificationBasis::logicalDisplayLayout);
    proposal.referenceDisplayID = ids[0];
    proposal.orderedDisplayIDs = ids;
    proposal.contributingRoundCount = 3;
    proposal.confidence = 0.875;
    s.state.calibrationProposal = proposal;
    return s;
}

// The control center's page that goes with a workspace.
HostControlCenterPage controlCenterPage(HostWorkspace workspace) {
    switch (workspace) {
        case HostWorkspace::displays:
            return HostControlCenterPage::displays;
        case HostWorkspace::audio:
            return HostControlCenterPage::audio;
        default:
            return HostControlCenterPage::overview;
    }
}

// One workspace shown, every section of the sidebar open and the control
// center open over it on its page, the first receiver selected.
HostRootViewState everyPartOpen(HostWorkspace workspace) {
    HostRootViewState state;
    state.selectedWorkspace = workspace;
    state.isConnectionSettingsSectionExpanded = state.isPermissionsSectionExpanded =
        state.isTrustedDevicesSectionExpanded = state.isDiagnosticsSectionExpanded = true;
    state.isShowingControlCenter = true;
    state.controlCenterPage = controlCenterPage(workspace);
    state.selectedControlNodeID = device(1);
    return state;
}

struct EightReceiverWindow {
    StillModel model;
    std::unique_ptr<MainWindow> window;
    std::vector<HostCommandPresentation> commands = presentHostCommands({});
    HostRootViewState view;

    explicit EightReceiverWindow(HostWorkspace workspace) : view(everyPartOpen(workspace)) {
        application();
        model.snapshot = eightReceivers(0);
        window = std::make_unique<MainWindow>(model);
        window->setWallClock([] { return kNow; });
        window->resize(1180, 780);
        window->show();
        window->updateViewState([this](HostRootViewState& s) { s = view; });
        window->apply(model.snapshot, commands);
        QCoreApplication::processEvents();
    }

    bool showsEverything() const {
        return window->sheets().currentID() == HostSheetID::controlCenter &&
               window->presentation().workspace == *view.selectedWorkspace;
    }
};

const char* workspaceName(HostWorkspace workspace) {
    switch (workspace) {
        case HostWorkspace::overview:
            return "home";
        case HostWorkspace::displays:
            return "displays";
        case HostWorkspace::audio:
            return "sound";
        case HostWorkspace::connect:
            return "connect";
        case HostWorkspace::advanced:
            return "advanced";
    }
    return "";
}

constexpr HostWorkspace kWorkspaces[] = {HostWorkspace::overview, HostWorkspace::displays,
                                         HostWorkspace::audio, HostWorkspace::connect,
                                         HostWorkspace::advanced};

// The window with eight receivers against its presenters alone (the
// window's and the control center's), the snapshots alternating: ≤ 2×.
void BM_EightReceiversAgainstPresenters(benchmark::State& state) {
    const HostWorkspace workspace = kWorkspaces[state.range(0)];
    state.SetLabel(std::string(workspaceName(workspace)) + " page, control center open");
    EightReceiverWindow w(workspace);
    if (!w.showsEverything())
        return state.SkipWithError("the page or the control center is missing");
    HostWindowSnapshot snapshots[2] = {eightReceivers(0), eightReceivers(1)};
    timeAgainstPresenters(
        state, *w.window, w.commands, snapshots,
        [&](const HostWindowSnapshot& s) {
            auto presentation = presentHostWindow(s, w.view);
            benchmark::DoNotOptimize(presentation);
            auto sheet = presentControlCenterSheet(s, w.view);
            benchmark::DoNotOptimize(sheet);
        },
        [](HostWindowSnapshot&) {});
}
BENCHMARK(BM_EightReceiversAgainstPresenters)
    ->Unit(benchmark::kMicrosecond)
    ->DenseRange(0, static_cast<int>(std::size(kWorkspaces)) - 1);

// The same window given the same eight receivers again: no widget written.
void BM_EightReceiversUnchanged(benchmark::State& state) {
    const HostWorkspace workspace = kWorkspaces[state.range(0)];
    state.SetLabel(std::string(workspaceName(workspace)) + " page, control center open");
    EightReceiverWindow w(workspace);
    if (!w.showsEverything())
        return state.SkipWithError("the page or the control center is missing");
    const HostWindowSnapshot same = eightReceivers(0);
    w.window->apply(same, w.commands);
    const auto writesBefore = widgetWriteCount();
    for (auto _ : state) {
        HostWindowSnapshot copy = same;
        w.window->apply(std::move(copy), w.commands);
    }
    state.counters["writes"] = static_cast<double>(widgetWriteCount() - writesBefore);
}
BENCHMARK(BM_EightReceiversUnchanged)
    ->Unit(benchmark::kMicrosecond)
    ->DenseRange(0, static_cast<int>(std::size(kWorkspaces)) - 1);

}  // namespace
