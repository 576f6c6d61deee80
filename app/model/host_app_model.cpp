#include "app/model/host_app_model.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "app/model/acoustic/room_acoustic_measurement_flow.hpp"
#include "app/model/discovery/receiver_discovery.hpp"
#include "app/model/settings/host_setting_table.hpp"
#include "app/model/settings/pairing_code_entry.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "app/model/wiring/acoustics_wiring.hpp"
#include "app/model/wiring/ambience_maintenance_wiring.hpp"
#include "app/model/wiring/camera_calibration_wiring.hpp"
#include "app/model/wiring/connection_wiring.hpp"
#include "app/model/wiring/control_message_dispatcher_wiring.hpp"
#include "app/model/wiring/cursor_channel_wiring.hpp"
#include "app/model/wiring/display_layout_wiring.hpp"
#include "app/model/wiring/head_pointer_wiring.hpp"
#include "app/model/wiring/permission_setup_wiring.hpp"
#include "app/model/wiring/program_audio_wiring.hpp"
#include "app/model/wiring/qr_quick_connection_wiring.hpp"
#include "app/model/wiring/reconnect_wiring.hpp"
#include "app/model/wiring/remote_input_wiring.hpp"
#include "app/model/wiring/video_stream_wiring.hpp"
#include "app/model/wiring/window_transfer_wiring.hpp"
#include "core/support/user_error_text.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/motion/null_head_motion_source.hpp"

namespace quorvel {

std::shared_ptr<HostAppModel> HostAppModel::create(HostAppModelServices services) {
    std::shared_ptr<HostAppModel> model(new HostAppModel(std::move(services)));
    // The pipeline reports from its pointer thread: only a main-actor task
    // that holds the model weakly may follow.
    model->cursorPipeline_->onError =
        [&mainActor = model->services_.mainActor,
         weak = std::weak_ptr<HostAppModel>(model)](const HostCursorPipelineError& error) {
            mainActor.post([weak, text = std::string(error.description())] {
                auto self = weak.lock();
                if (!self || !self->isRunning()) return;
                self->setStatusMessage("저지연 커서 입력 감시 오류: " + text);
            });
        };
    model->initialize();
    return model;
}

// The controllers, in the order the model makes them. Making them starts no
// service: discovery and every network activity begin with start().
namespace {

// Stands in where the host has no pointer to follow.
class UnavailablePointerSource final : public PointerEventSource {
public:
    bool start(std::function<void(const PointerMotion&)>, std::function<void()>) override {
        return false;
    }
    void stop() override {}
    std::optional<PointerMotion> currentPosition() override { return std::nullopt; }
};

}  // namespace

HostAppModel::HostAppModel(HostAppModelServices services)
    : services_(std::move(services)),
      cursorPipeline_(HostCursorPipeline::create(
          services_.pointerSource ? services_.pointerSource
                                  : std::make_shared<UnavailablePointerSource>(),
          services_.cursorDisplayBounds
              ? services_.cursorDisplayBounds
              : [](std::uint32_t) { return std::optional<CursorDisplayBounds>(); },
          [&clock = services_.clock] {
              return static_cast<double>(clock.uptimeNanoseconds()) / 1e9;
          })),
      publisher_(services_.mainActor),
      ambienceMaintenanceWiring_(std::make_unique<AmbienceMaintenanceWiring>(*this)),
      ambienceMaintenance_(
          AutomaticAmbienceMaintenance::create(services_.mainActor, *ambienceMaintenanceWiring_)),
      acousticsWiring_(std::make_unique<AcousticsWiring>(*this)),
      acoustics_(AcousticFlowsController::create(
          AcousticFlowsController::Services{
              services_.mainActor,
              [&clock = services_.clock] { return clock.uptimeNanoseconds(); }},
          publisher_, *acousticsWiring_, *acousticsWiring_, *acousticsWiring_)),
      displayLayoutWiring_(std::make_unique<DisplayLayoutWiring>(*this)),
      // The main display is read from the manager that arranges the
      // receivers' displays, so that the arrangement names displays it knows.
      displayLayouts_(DisplayLayoutController::create(
          DisplayLayoutController::Services{
              services_.mainActor, services_.defaults, services_.displayTopology,
              services_.video.displays ? *services_.video.displays : services_.displays,
              services_.video.displays},
          publisher_, *displayLayoutWiring_, *displayLayoutWiring_, *displayLayoutWiring_)),
      remoteInputWiring_(std::make_unique<RemoteInputWiring>(*this)),
      remoteInput_(RemoteInputController::create(
          RemoteInputController::Services{services_.mainActor, services_.clock,
                                          services_.inputExecutor, *displayLayout_},
          publisher_, *remoteInputWiring_)),
      cursorChannelWiring_(std::make_unique<CursorChannelWiring>(*this)),
      cursorChannels_(CursorChannelController::create(
          CursorChannelController::Services{services_.mainActor, services_.clock, *cursorPipeline_,
                                            services_.cursorSenders, services_.usbClient,
                                            services_.pointerWarper, services_.cursorDisplayBounds},
          publisher_, *cursorChannelWiring_)),
      videoStreamWiring_(std::make_unique<VideoStreamWiring>(*this)),
      video_(services_.video.isComplete()
                 ? VideoStreamController::create(
                       VideoStreamController::Services{services_.mainActor, services_.clock,
                                                       services_.video, services_.usbClient,
                                                       *displayLayouts_, *cursorChannels_},
                       publisher_, *videoStreamWiring_)
                 : nullptr),
      windowTransferWiring_(std::make_unique<WindowTransferWiring>(*this)),
      windows_(WindowTransferController::create(
          WindowTransferController::Services{services_.mainActor, services_.clock,
                                             services_.windowDirectory,
                                             static_cast<std::int32_t>(::getpid())},
          publisher_, *windowTransferWiring_)),
      programAudioWiring_(std::make_unique<ProgramAudioWiring>(*this)),
      programAudioController_(
          services_.programAudio.isComplete()
              ? ProgramAudioController::create(
                    ProgramAudioController::Services{
                        services_.mainActor, services_.clock, services_.defaults,
                        services_.programAudio, services_.usbClient,
                        [&clock = services_.clock] { return clock.uptimeNanoseconds(); }},
                    publisher_, *programAudioWiring_)
              : nullptr),
      cameraCalibrationWiring_(std::make_unique<CameraCalibrationWiring>(*this)),
      calibration_(CameraCalibrationController::create(
          CameraCalibrationController::Services{
              // The monitors the layout reads: a cluster anchored beside other
              // ones would not survive the layout's refresh.
              services_.mainActor, displayLayouts_->topology(), services_.video.displays},
          publisher_, *cameraCalibrationWiring_)),
      discovery_(ReceiverDiscovery::create(services_.mainActor, publisher_,
                                           services_.serviceDiscovery, services_.browserQueue,
                                           [this] { connection_->receiversChanged(); })),
      trustedPeers_(services_.secrets),
      identity_(services_.defaults, services_.secrets),
      reconnect_(services_.mainActor, publisher_),
      readiness_(
          services_.permissions, services_.displays, publisher_,
          [this] { remoteInput_->refreshInputGrants(); },
          [this] { resumePendingAudioOnlyProgramAudioStarts(); }),
      qrWiring_(std::make_unique<QRQuickConnectionWiring>(*this)),
      connectionWiring_(std::make_unique<ConnectionWiring>(*this)),
      qr_(services_.mainActor, services_.clock, publisher_, *qrWiring_),
      connection_(ConnectionController::create(
          ConnectionController::Services{services_.mainActor, services_.clock, services_.defaults,
                                         trustedPeers_, services_.connector, services_.usbClient,
                                         services_.serviceDiscovery, services_.typedAddressPort},
          publisher_, reconnect_,
          ConnectionController::Seams{*receiverStreams_, *programAudio_, *acoustics_},
          *connectionWiring_)),
      sessionModes_(SessionModeController::create(
          SessionModeController::Services{services_.mainActor, services_.defaults, *connection_,
                                          reconnect_, *programAudio_, *receiverStreams_,
                                          [this] { discovery_->refresh(); }},
          publisher_)),
      dispatcherWiring_(std::make_unique<ControlMessageDispatcherWiring>(*this)),
      dispatcher_(ControlMessageDispatcher::create(
          ControlMessageDispatcher::Services{
              services_.clock, [&clock = services_.clock] { return clock.uptimeNanoseconds(); },
              *connection_, publisher_, connection_->ingress()},
          ControlMessageDispatcher::Seams{*receiverStreams_, *programAudio_, *remoteInput_,
                                          *acoustics_, *cursorChannels_, *displayLayout_,
                                          *acoustics_},
          *dispatcherWiring_)),
      permissionSetupWiring_(std::make_unique<PermissionSetupWiring>(*this)),
      permissionSetup_(PermissionSetup::create(
          services_.mainActor, publisher_, services_.defaults, readiness_, services_.displays,
          *permissionSetupWiring_, services_.desktop, services_.desktopSession)),
      usbDevices_(USBDeviceDiscovery::create(services_.mainActor, publisher_,
                                             services_.usbBrowserQueue, services_.usbBrowserClient,
                                             [this] { connection_->usbDevicesChanged(); })),
      reconnectWiring_(std::make_unique<ReconnectWiring>(*this)),
      timeouts_(reconnect_.activeConnectionTimers(), publisher_, *reconnectWiring_),
      preferences_(services_.clock, services_.defaults, publisher_, reconnect_, *reconnectWiring_),
      headPointerWiring_(std::make_unique<HeadPointerWiring>(*this)),
      headPointer_(headPointerServices(), publisher_, *headPointerWiring_),
      ambience_(services_.clock, publisher_, *ambienceMaintenance_),
      settings_(services_.defaults, publisher_, settingReactions()),
      diagnostics_(services_.clock, services_.displays, services_.build),
      shutdown_(services_.mainActor, publisher_, shutdownPhases()),
      lifecycle_(services_.mainActor, publisher_,
                 [this](std::function<void()> done) { shutdown_.run(std::move(done)); }) {}

HostAppModel::~HostAppModel() = default;

void HostAppModel::initialize() {
    // The permission flags start as the platform reports them, without asking.
    readiness_.readInitialPermissions();
    displayLayouts_->resetToMainDisplay();
    std::vector<TrustedPeerRecord> trusted;
    try {
        trusted = trustedPeers_.allRecords().records;
    } catch (const std::exception&) {
        trusted.clear();
    }
    publisher_.publish(
        [&](HostPublishedState& state) { state.trustedDevices = std::move(trusted); });
    connection_->attachQRQuickConnection(&qr_);
    settings_.load();
    connection_->reloadTrustedDevices();
    if (!state().trustedDevices.empty()) {
        preferences_.offerPreference(state().trustedDevices.front().displayName);
    }
    qr_.updateAvailability();
    readiness_.updatePermissionGuidance();
    headPointer_.update();
    // The local mouse and keyboard are watched for the life of the model,
    // also while the host is stopped.
    cursorChannels_->watchLocalInput(services_.inputActivity);
}

HostSettings::Reactions HostAppModel::settingReactions() {
    HostSettings::Reactions reactions;
    reactions.connectionPolicyChanged = [this](ConnectionPolicy policy) {
        connection_->connectionPolicyChanged();
        if (!isRunning()) return;
        discovery_->setPolicy(policy);
        if (allowsUSB(policy)) {
            usbDevices_->start();
        } else {
            usbDevices_->stop();
        }
    };
    reactions.automaticReconnectEnabledChanged = [this](bool enabled) {
        if (!enabled) connection_->cancelActiveAutomaticReconnectAttempt();
        reconnect_.automaticReconnectEnabledChanged(enabled);
        if (enabled) {
            connection_->planAutomaticConnections();
        } else {
            preferences_.automaticReconnectTurnedOff();
        }
    };
    reactions.automaticReconnectWindowChanged = [this] { preferences_.windowChanged(); };
    reactions.activeConnectionTimeoutChanged = [this] { timeouts_.settingChanged(); };
    reactions.inputSwitchChanged = [this](bool enabled) {
        if (!enabled) remoteInput_->releaseTouchLease();
        remoteInput_->refreshInputGrants();
        readiness_.updatePermissionGuidance();
    };
    return reactions;
}

ShutdownSequence::Phases HostAppModel::shutdownPhases() {
    ShutdownSequence::Phases phases;
    phases.stopPeriodicWork = [this] {
        ambience_.stop();
        reconnect_.clearForStop();
        sessionModes_->stop();
        permissionSetup_->stop();
    };
    phases.releaseInputAndAudio = [this] {
        remoteInput_->releaseTouchLease();
        headPointer_.stop("연결 종료로 화면 방향 등록을 안전하게 지웠습니다.");
        acoustics_->stopAllDeviceClocks();
        if (programAudioController_) programAudioController_->stopProgramAudio();
    };
    if (programAudioController_) {
        phases.restoreMacOutputIsolationNow = [this] {
            programAudioController_->restoreMacOutputIsolationNow();
        };
        phases.closeProgramAudioChannels = [this] { programAudioController_->closeAllChannels(); };
    }
    phases.cancelAcousticFlows = [this] {
        acoustics_->stop();
        calibration_->stop();
    };
    phases.stopDiscoveryAndStreams = [this] {
        // Every cursor channel ends before the pipeline it feeds.
        cursorChannels_->stop();
        cursorPipeline_->stop();
        if (video_) video_->stop();
        connection_->stop();
        discovery_->stop();
        usbDevices_->stop();
    };
    phases.closeReceivers = [this] {
        // Every receiver is told that the host stops; the sequence pauses
        // for them so the last messages leave before the connections close.
        const int told = connection_->disconnectAllForStop();
        qr_.updateAvailability();
        dispatcher_->clear();
        remoteInput_->clear();
        publisher_.publish([](HostPublishedState& state) {
            state.connectedDeviceSessions.clear();
            state.pairingCode.clear();
        });
        return told;
    };
    if (video_) {
        phases.awaitCancelledWork = [this](ShutdownSequence::Done done) {
            video_->awaitStop(std::move(done));
        };
    }
    phases.releaseDisplays = [this] {
        services_.displays.releaseAllDisplays();
        setConnectedDisplays({});
        displayLayouts_->stop();
    };
    return phases;
}

void HostAppModel::start() {
    if (!lifecycle_.canStart()) return;
    readiness_.refreshPermissions();

    std::int32_t code = services_.displays.runtimeCompatibilityCode();
    if (code != 0) {
        std::string text = virtualDisplayCompatibilityMessage(code) +
                           " 이 컴퓨터에서는 연결 서비스를 시작하지 않았습니다.";
        publisher_.publish(
            [&](HostPublishedState& state) { state.statusMessage = std::move(text); });
        return;
    }
    if (!hasIdentity()) {
        std::string text =
            identityErrorMessage().value_or("호스트 암호화 신원을 사용할 수 없습니다.");
        publisher_.publish(
            [&](HostPublishedState& state) { state.statusMessage = std::move(text); });
        return;
    }

    lifecycle_.markRunning();
    std::string searching = "주변 기기를 찾는 중입니다.";
    try {
        cursorPipeline_->start();
    } catch (const HostCursorPipelineError&) {
        searching += " 저지연 커서를 사용하려면 X11 세션에서 호스트를 실행하세요.";
    }
    publisher_.publish(
        [&](HostPublishedState& state) { state.statusMessage = std::move(searching); });
    connection_->start();
    qr_.updateAvailability();
    discovery_->start(state().connectionPolicy);
    if (allowsUSB(state().connectionPolicy)) usbDevices_->start();
    ambience_.schedule();
}

void HostAppModel::virtualDisplayLost(const DeviceID& receiver, std::uint32_t displayID) {
    if (video_) video_->handleDisplayLost(receiver, displayID);
}

void HostAppModel::virtualDisplayTakenByMonitor(const DeviceID& receiver, std::uint32_t displayID) {
    if (video_) video_->handleDisplayTakenByMonitor(receiver, displayID);
}

void HostAppModel::virtualDisplayChanged(const DeviceID& receiver, std::uint32_t displayID) {
    if (video_) video_->handleDisplayChanged(receiver, displayID);
}

std::optional<GlobalDisplayFrame> HostAppModel::globalDisplayFrame(std::uint32_t displayID) const {
    if (!services_.cursorDisplayBounds) return std::nullopt;
    const auto bounds = services_.cursorDisplayBounds(displayID);
    if (!bounds) return std::nullopt;
    double originX = 0;
    double originY = 0;
    if (const auto main = services_.displays.mainDisplay().displayID) {
        if (const auto origin = services_.cursorDisplayBounds(*main)) {
            originX = origin->x;
            originY = origin->y;
        }
    }
    return GlobalDisplayFrame{bounds->x - originX, bounds->y - originY, bounds->width,
                              bounds->height};
}

bool HostAppModel::pullFocusedWindow(const DeviceID& receiver) {
    return windows_->pullFocusedWindow(receiver, windows_->windowTransferSourceProcessIdentifier());
}

void HostAppModel::recallAllWindowsFromReceiverDisplays() {
    windows_->recallAllWindowsFromReceiverDisplays();
}

HeadPointerFocusController::Services HostAppModel::headPointerServices() {
    return HeadPointerFocusController::Services{
        services_.mainActor,
        services_.clock,
        services_.headMotion ? services_.headMotion : std::make_shared<NullHeadMotionSource>(),
        services_.pointerWarper,
        services_.cursorDisplayBounds,
        services_.headMotion != nullptr};
}

void HostAppModel::setHeadPointerFocusEnabled(bool enabled) {
    if (enabled == state().headPointerFocusEnabled) return;
    settings_.set(HostSettingTable::headPointerFocusEnabled, enabled);
    headPointer_.enabledChanged(enabled);
}

bool HostAppModel::moveCursorToDisplay(const DeviceID& receiver) {
    return cursorChannels_->moveCursorToDisplay(receiver);
}

bool HostAppModel::moveCursorToMacMainDisplay() {
    return cursorChannels_->moveCursorToMacMainDisplay();
}

std::map<DeviceID, std::optional<GlobalDisplayFrame>> HostAppModel::managedVirtualDisplayFrames()
    const {
    std::map<DeviceID, std::optional<GlobalDisplayFrame>> frames;
    if (services_.video.displays == nullptr) return frames;
    // Global points start at the main display's top left corner.
    double originX = 0;
    double originY = 0;
    const auto mainID = services_.displays.mainDisplay().displayID;
    if (mainID && services_.cursorDisplayBounds) {
        if (const auto main = services_.cursorDisplayBounds(*mainID)) {
            originX = main->x;
            originY = main->y;
        }
    }
    for (const auto& [receiver, display] : services_.video.displays->displays()) {
        std::optional<GlobalDisplayFrame> frame;
        if (services_.cursorDisplayBounds) {
            if (const auto bounds = services_.cursorDisplayBounds(display.displayID)) {
                frame = GlobalDisplayFrame{bounds->x - originX, bounds->y - originY, bounds->width,
                                           bounds->height};
            }
        }
        frames.emplace(receiver, frame);
    }
    return frames;
}

std::map<DeviceID, std::optional<GlobalDisplayFrame>> HostAppModel::remoteInputDisplayFrames()
    const {
    // The main display is among the frames, so relative motion on it is not
    // pulled onto a receiver's display.
    std::map<DeviceID, std::optional<GlobalDisplayFrame>> frames = managedVirtualDisplayFrames();
    const VirtualDisplayRuntime::MainDisplay main = services_.displays.mainDisplay();
    if (main.width > 0 && main.height > 0)
        frames[identity_.hostID()] = GlobalDisplayFrame{0, 0, main.width, main.height};
    return frames;
}

void HostAppModel::reconnectRemoteInput() {
    remoteInput_->reconnectRemoteInput();
}

bool HostAppModel::hasActiveWork() const {
    const HostPublishedState& s = state();
    return s.isRunning || !s.connectedDisplays.empty() || !s.connectedDeviceSessions.empty() ||
           services_.displays.hasDisplays() || s.programAudioEnabled;
}

void HostAppModel::stop(std::function<void()> completion) {
    // Every stop call, also one that joins a running stop or finds nothing to
    // stop, lets go of what receivers hold down.
    remoteInput_->releaseAllHeldInputsNow();
    lifecycle_.stop(std::move(completion), hasActiveWork());
}

void HostAppModel::refreshPermissions() {
    readiness_.refreshPermissions();
}

// Audio-only receivers whose start waited: those still connected with only
// the audio role, ready, try again, until the group plays.
void HostAppModel::resumePendingAudioOnlyProgramAudioStarts() {
    if (!programAudioController_ || !connection_) return;
    const auto& waiting = programAudioController_->pendingAudioOnlyStartReceiverIDs();
    if (waiting.empty()) return;
    programAudioController_->resumePendingAudioOnlyStarts(
        connection_->readyAudioOnlyReceivers(waiting));
}

void HostAppModel::scheduleAutomaticAmbienceMaintenance() {
    ambience_.schedule();
}

void HostAppModel::setAutomaticAmbienceAdaptiveEnabled(bool enabled) {
    const bool before = state().automaticAmbienceAdaptiveEnabled;
    settings_.set(HostSettingTable::automaticAmbienceAdaptiveEnabled, enabled);
    if (state().automaticAmbienceAdaptiveEnabled == before) return;
    ambience_.schedule();
    // The check no longer runs to say so itself.
    if (!enabled) {
        publisher_.publish([](HostPublishedState& published) {
            published.automaticAmbienceAdaptiveRuntimeStatus =
                std::string(ambienceMaintenanceStatusText({}).value_or(""));
        });
    }
}

void HostAppModel::setProgramAudioVolume(double volume) {
    const double before = state().programAudioVolume;
    settings_.set(HostSettingTable::programAudioVolume, volume);
    if (programAudioController_ && state().programAudioVolume != before) {
        programAudioController_->groupVolumeChanged();
    }
}

void HostAppModel::setIncludesMacLocalSpeaker(bool included) {
    if (programAudioController_) programAudioController_->setIncludesMacLocalSpeaker(included);
}

void HostAppModel::setProgramAudioEnabled(bool enabled) {
    if (!programAudioController_) return;
    if (enabled) {
        programAudioController_->startProgramAudioGroup();
    } else {
        programAudioController_->switchProgramAudioOff();
    }
}

void HostAppModel::stopProgramAudio(const std::string& reason) {
    programAudio_->stopProgramAudio(reason);
}

void HostAppModel::setDefaultQualityProfile(StreamQualityProfile profile) {
    settings_.set(HostSettingTable::defaultQualityProfile, profile);
}

void HostAppModel::setTouchInputEnabled(bool enabled) {
    settings_.set(HostSettingTable::touchInputEnabled, enabled);
}

void HostAppModel::setAccessoryInputEnabled(bool enabled) {
    settings_.set(HostSettingTable::accessoryInputEnabled, enabled);
}

void HostAppModel::setNewDeviceSessionPreset(DeviceSessionPreset preset) {
    settings_.set(HostSettingTable::newDeviceSessionPreset, preset);
    qr_.updateAvailability();
}

void HostAppModel::setMultiReceiverBetaEnabled(bool enabled) {
    settings_.set(HostSettingTable::multiReceiverBetaEnabled, enabled);
    qr_.updateAvailability();
}

void HostAppModel::setConnectionPolicy(ConnectionPolicy policy) {
    settings_.set(HostSettingTable::connectionPolicy, policy);
}

void HostAppModel::setAutomaticReconnectEnabled(bool enabled) {
    settings_.set(HostSettingTable::automaticReconnectEnabled, enabled);
}

void HostAppModel::setAutomaticReconnectWindow(TrustedReconnectWindow window) {
    settings_.set(HostSettingTable::automaticReconnectWindow, window);
}

void HostAppModel::setActiveConnectionTimeout(ActiveConnectionTimeout timeout) {
    settings_.set(HostSettingTable::activeConnectionTimeout, timeout);
}

void HostAppModel::setPlacement(DisplayEdge edge) {
    if (edge == state().placement) return;
    publisher_.publish([edge](HostPublishedState& s) { s.placement = edge; });
}

void HostAppModel::setPairingCode(std::string code) {
    std::string formatted = formatPairingCode(code);
    publisher_.publish(
        [&](HostPublishedState& state) { state.pairingCode = std::move(formatted); });
}

void HostAppModel::submitPairingCode() {
    connection_->submitPairingCode();
}

void HostAppModel::connectReceiver(const DiscoveredReceiver& receiver, DeviceSessionRoles roles) {
    connection_->connectReceiver(receiver, false, roles);
}

void HostAppModel::setManualAddress(std::string typed) {
    if (typed == state().manualAddress) return;
    publisher_.publish([&](HostPublishedState& s) { s.manualAddress = std::move(typed); });
}

void HostAppModel::connectManualAddress() {
    connection_->connectManualAddress(state().manualAddress);
}

void HostAppModel::connectUSBDevice(const USBMuxDevice& device, DeviceSessionPreset preset) {
    connection_->connectUSBDevice(device, connectablePreset(preset));
}

void HostAppModel::cancelPairing() {
    connection_->cancelPairing();
}

bool HostAppModel::hasActivePairing() const {
    return connection_->hasActivePairing();
}

void HostAppModel::disconnectReceiver(const DeviceID& receiver) {
    connection_->disconnectReceiver(receiver);
}

void HostAppModel::removeTrustedDevice(const DeviceID& receiver) {
    connection_->removeTrustedDevice(receiver);
}

void HostAppModel::resetAllTrustedDevices() {
    connection_->resetAllTrustedDevices();
}

bool HostAppModel::canRefreshNearbyReceivers() const {
    return connection_->canRefreshNearbyReceivers();
}

void HostAppModel::refreshReceivers() {
    connection_->refreshReceivers();
}

void HostAppModel::recoverCursorAndDisconnectAll() {
    if (state().isEmergencyRecoveryRunning) return;
    std::set<DeviceID> paused = state().automaticReconnectSuppressed;
    for (const auto& [id, record] : connection_->pending()) paused.insert(id);
    for (const auto& display : state().connectedDisplays) paused.insert(display.id);
    // The receiver an automatic attempt is reaching would otherwise come back
    // by itself right after the restart.
    if (const auto& target = reconnect_.activeAttempt()) paused.insert(*target);
    publisher_.publish([](HostPublishedState& s) {
        s.isEmergencyRecoveryRunning = true;
        s.statusMessage = "커서를 컴퓨터 주 화면으로 복구하고 모든 연결을 정리하는 중입니다.";
    });
    remoteInput_->releaseTouchLease();
    moveCursorToMacMainDisplay();
    std::weak_ptr<ConnectionController> alive = connection_;
    stop([this, alive, paused] {
        if (alive.expired()) return;
        // Again, now that no receiver can move it away.
        const bool moved = moveCursorToMacMainDisplay();
        for (const auto& receiver : paused) reconnect_.suppress(receiver);
        start();
        publisher_.publish([](HostPublishedState& s) { s.isEmergencyRecoveryRunning = false; });
        if (!isRunning()) return;
        setStatusMessage(moved ? "커서를 컴퓨터 주 화면으로 복구하고 모든 보조 화면을 안전하게 "
                                 "종료했습니다."
                               : "모든 보조 화면을 종료했습니다. 컴퓨터 커서는 트랙패드나 "
                                 "마우스를 한 번 움직여 확인하세요.");
    });
}

bool HostAppModel::isEndpointBusy(const ServiceEndpoint& endpoint) const {
    return connection_->isEndpointBusy(endpoint);
}

bool HostAppModel::isConnectionAttemptInProgress() const {
    return connection_->isAttemptInProgress();
}

const std::map<DeviceID, PendingReceiver>& HostAppModel::pendingReceivers() const {
    return connection_->pending();
}

void HostAppModel::suppressAutomaticReconnect(const DeviceID& receiver) {
    reconnect_.suppress(receiver);
}

void HostAppModel::allowAutomaticReconnect(const DeviceID& receiver) {
    preferences_.allowAutomaticReconnect(receiver);
}

bool HostAppModel::isAutomaticReconnectSuppressed(const DiscoveredReceiver& receiver) const {
    return TrustedReceivers::isSuppressed(state().trustedDevices,
                                          state().automaticReconnectSuppressed, receiver);
}

void HostAppModel::applyAutomaticReconnectChoice(TrustedReconnectWindow window,
                                                 const std::optional<std::string>& peerName) {
    preferences_.applyChoice(window, peerName);
}

void HostAppModel::declineAutomaticReconnect() {
    preferences_.decline();
}

void HostAppModel::createQRInvitation() {
    qr_.createInvitation();
}

void HostAppModel::cancelQRInvitation() {
    qr_.cancelInvitation();
}

void HostAppModel::setStatusMessage(std::string text) {
    publisher_.publish([&](HostPublishedState& state) { state.statusMessage = std::move(text); });
}

void HostAppModel::setShowingPermissionSetup(bool showing) {
    publisher_.publish(
        [&](HostPublishedState& state) { state.isShowingPermissionSetup = showing; });
}

void HostAppModel::setHasPresentedPermissionSetupThisLaunch(bool presented) {
    publisher_.publish([&](HostPublishedState& state) {
        state.hasPresentedPermissionSetupThisLaunch = presented;
    });
}

ConnectionReadinessReport HostAppModel::connectionReadinessReport() const {
    return readiness_.connectionReadinessReport();
}

HostPermissionSetupStep HostAppModel::currentPermissionSetupStep() const {
    return readiness_.currentPermissionSetupStep();
}

bool HostAppModel::isConnectionSetupComplete() const {
    return readiness_.isConnectionSetupComplete();
}

PrivacySafeDiagnosticReport HostAppModel::makePrivacySafeDiagnosticReport() {
    readiness_.refreshPermissions();
    return diagnostics_.makeReport(state(), *receiverStreams_);
}

std::string HostAppModel::proposedDiagnosticsFileName() const {
    return diagnosticsFileName(services_.clock.wallNow());
}

bool HostAppModel::exportPrivacySafeDiagnostics(const std::filesystem::path& target) {
    try {
        diagnostics_.exportReport(makePrivacySafeDiagnosticReport(), target);
    } catch (const std::exception& error) {
        setStatusMessage("진단 보고서를 저장하지 못했습니다: " + userErrorText(error));
        return false;
    }
    setStatusMessage("개인정보 보호 진단 보고서를 저장했습니다: " + target.filename().string());
    return true;
}

void HostAppModel::performConnectionRecoveryAction(ConnectionRecoveryAction action) {
    switch (action) {
        case ConnectionRecoveryAction::none:
            return setStatusMessage("현재 연결 준비에 필요한 조치가 없습니다.");
        case ConnectionRecoveryAction::repairVirtualDisplayRuntime:
            setStatusMessage(
                virtualDisplayCompatibilityMessage(services_.displays.runtimeCompatibilityCode()) +
                " RandR 1.5를 지원하는 X11 세션에서 호스트를 다시 시작하세요.");
            permissionSetup_->openApplicationsFolder();
            return;
        case ConnectionRecoveryAction::openScreenCaptureSettings:
            permissionSetup_->openPrivacySettings("Privacy_ScreenCapture",
                                                  "화면 기록 설정을 열지 못했습니다.");
            return;
        case ConnectionRecoveryAction::openAccessibilitySettings:
            permissionSetup_->openPrivacySettings("Privacy_Accessibility",
                                                  "입력 제어 설정을 열지 못했습니다.");
            return;
        case ConnectionRecoveryAction::openLocalNetworkSettings:
            permissionSetup_->openPrivacySettings("Privacy_LocalNetwork",
                                                  "로컬 네트워크 설정을 열지 못했습니다.");
            return;
        case ConnectionRecoveryAction::enableNetworkDiscovery:
            setConnectionPolicy(ConnectionPolicy::automatic);
            return setStatusMessage("네트워크와 USB를 함께 사용하는 자동 연결로 바꾸었습니다.");
        case ConnectionRecoveryAction::enableUSBConnections:
            setConnectionPolicy(ConnectionPolicy::automatic);
            return setStatusMessage("USB를 포함한 자동 연결로 바꾸었습니다.");
        case ConnectionRecoveryAction::refreshDiscovery:
        case ConnectionRecoveryAction::pairOrResumeTrustedDevice:
            return refreshReceivers();
        case ConnectionRecoveryAction::connectDiscoveredDevice:
            return setStatusMessage("주변 수신 기기 목록에서 연결할 기기를 선택하세요.");
    }
}

bool HostAppModel::openKeychainAccess() {
    // GNOME's manager of Secret Service items, by a fixed name and no shell.
    const auto launched = services_.desktop != nullptr
                              ? services_.desktop->launch({"seahorse"})
                              : DesktopLauncher::Launch{
                                    -1, std::make_error_code(std::errc::no_such_file_or_directory)};
    if (!launched.error) return true;
    setStatusMessage("암호 및 키 앱을 열지 못했습니다.");
    return false;
}

bool HostAppModel::openApplicationsFolder() {
    return permissionSetup_->openApplicationsFolder();
}

bool HostAppModel::openPrivacySettings(std::string_view pane, const std::string& failureText) {
    const bool opened = permissionSetup_->openPrivacySettings(pane, failureText);
    if (opened && pane == "Privacy_LocalNetwork")
        permissionSetup_->markLocalNetworkSettingsOpened();
    return opened;
}

std::int32_t HostAppModel::runtimeCompatibilityCode() const {
    return services_.displays.runtimeCompatibilityCode();
}

void HostAppModel::presentPermissionSetupIfNeeded() {
    permissionSetup_->presentPermissionSetupIfNeeded();
}

void HostAppModel::continuePermissionSetup() {
    permissionSetup_->continuePermissionSetup();
}

void HostAppModel::requestScreenCapturePermission() {
    permissionSetup_->requestScreenCapturePermission();
}

void HostAppModel::requestAccessibilityPermission() {
    permissionSetup_->requestAccessibilityPermission();
}

void HostAppModel::refreshPermissionStatus() {
    permissionSetup_->refreshPermissionStatus();
}

bool HostAppModel::canChangeSessionMode(const DeviceID& receiver,
                                        DeviceSessionPreset preset) const {
    return sessionModes_->canChangeSessionMode(receiver, preset);
}

void HostAppModel::changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) {
    sessionModes_->changeSessionMode(receiver, preset);
}

bool HostAppModel::isSpeakerRoleUpgradeAvailable(const DeviceID& receiver) const {
    return sessionModes_->isSpeakerRoleUpgradeAvailable(receiver);
}

void HostAppModel::requestSpeakerRoleUpgrade(const DeviceID& receiver) {
    sessionModes_->requestSpeakerRoleUpgrade(receiver);
}

bool HostAppModel::isSpeakerRolePreparationRetryAvailable(const DeviceID& receiver) const {
    return sessionModes_->isSpeakerRolePreparationRetryAvailable(receiver);
}

void HostAppModel::retrySpeakerRolePreparation(const DeviceID& receiver) {
    sessionModes_->retrySpeakerRolePreparation(receiver);
}

void HostAppModel::handleDeviceSessionRoleUpgradeResult(
    const DeviceSessionRoleUpgradeResult& result, const DeviceID& sender) {
    sessionModes_->handleDeviceSessionRoleUpgradeResult(result, sender);
}

void HostAppModel::markDeviceSessionRoleReady(const DeviceID& receiver, DeviceSessionRoles role) {
    reconnect_.releaseHeldAttempts(receiver);
    sessionModes_->markDeviceSessionRoleReady(receiver, role);
}

void HostAppModel::failSpeakerRolePreparation(DeviceSessionRoles roles, const DeviceID& receiver,
                                              DeviceSessionConnectionFailure failure) {
    sessionModes_->failSpeakerRolePreparation(roles, receiver, failure);
}

void HostAppModel::saveConfirmedSpeakerIdentificationPlan(const SpeakerIdentificationPlan& plan) {
    sessionModes_->saveConfirmedSpeakerIdentificationPlan(plan);
}

void HostAppModel::setConnectedDisplays(std::vector<ConnectedDisplaySummary> displays) {
    std::vector<ConnectedDisplaySummary> previous = state().connectedDisplays;
    publisher_.publish(
        [&](HostPublishedState& state) { state.connectedDisplays = std::move(displays); });
    headPointer_.connectedDisplaysChanged(previous);
}

void HostAppModel::setConnectedDeviceSessions(std::vector<ConnectedDeviceSessionSummary> sessions) {
    publisher_.publish(
        [&](HostPublishedState& state) { state.connectedDeviceSessions = std::move(sessions); });
}

}  // namespace quorvel
