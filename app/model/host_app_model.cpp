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
#include "app/model/wiring/cursor_channel_wiring.hpp"
#include "app/model/wiring/program_audio_wiring.hpp"
#include "app/model/wiring/remote_input_wiring.hpp"
#include "app/model/wiring/video_stream_wiring.hpp"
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
      qr_(services_.mainActor, services_.clock, publisher_, qrHooks()),
      connection_(ConnectionController::create(
          ConnectionController::Services{services_.mainActor, services_.clock, services_.defaults,
                                         trustedPeers_, services_.connector, services_.usbClient,
                                         services_.serviceDiscovery, services_.typedAddressPort},
          publisher_, reconnect_,
          ConnectionController::Seams{*receiverStreams_, *programAudio_, *acoustics_},
          connectionHooks())),
      sessionModes_(SessionModeController::create(
          SessionModeController::Services{services_.mainActor, services_.defaults, *connection_,
                                          reconnect_, *programAudio_, *receiverStreams_,
                                          [this] { discovery_->refresh(); }},
          publisher_)),
      dispatcher_(ControlMessageDispatcher::create(
          ControlMessageDispatcher::Services{
              services_.clock, [&clock = services_.clock] { return clock.uptimeNanoseconds(); },
              *connection_, publisher_, connection_->ingress()},
          ControlMessageDispatcher::Seams{*receiverStreams_, *programAudio_, *remoteInput_,
                                          *acoustics_, *cursorChannels_, *displayLayout_,
                                          *acoustics_},
          ControlMessageDispatcher::Hooks{
              [this](const DeviceSessionRoleUpgradeResult& result, const DeviceID& sender) {
                  sessionModes_->handleDeviceSessionRoleUpgradeResult(result, sender);
              },
              [this](const DeviceID& receiver, DeviceSessionRoles role) {
                  sessionModes_->markDeviceSessionRoleReady(receiver, role);
              },
              [this](const DeviceID& receiver) { reconnect_.suppress(receiver); }})),
      permissionSetup_(PermissionSetup::create(
          services_.mainActor, publisher_, services_.defaults, readiness_, services_.displays,
          PermissionSetup::Hooks{[this] {
                                     return connection_->hasActivePairing() ||
                                            connection_->hasActiveResolution();
                                 },
                                 [this] { discovery_->refresh(); }},
          services_.desktop, services_.desktopSession)),
      usbDevices_(USBDeviceDiscovery::create(services_.mainActor, publisher_,
                                             services_.usbBrowserQueue, services_.usbBrowserClient,
                                             [this] { connection_->usbDevicesChanged(); })),
      timeouts_(reconnect_.activeConnectionTimers(), publisher_,
                ActiveConnectionTimeouts::Hooks{
                    [this] {
                        std::vector<DeviceID> admitted;
                        for (const auto& [id, record] : connection_->pending()) {
                            admitted.push_back(id);
                        }
                        return admitted;
                    },
                    [this](const DeviceID& id) { return connection_->pending().contains(id); },
                    [this](const DeviceID& id) { reconnect_.suppress(id); },
                    [this](const DeviceID& id, const std::string& reason) {
                        connection_->cleanupReceiver(id, reason, true);
                    }}),
      preferences_(
          services_.clock, services_.defaults, publisher_, reconnect_,
          AutomaticReconnectPreferences::Hooks{
              [this](bool enabled) { setAutomaticReconnectEnabled(enabled); },
              [this](TrustedReconnectWindow window) { setAutomaticReconnectWindow(window); },
              [this] { connection_->cancelActiveAutomaticReconnectAttempt(); },
              [this] { connection_->planAutomaticConnections(); },
              [this] { discovery_->refresh(); }}),
      headPointer_(headPointerServices(), publisher_, headPointerHooks()),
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

ConnectionController::Hooks HostAppModel::connectionHooks() {
    ConnectionController::Hooks hooks;
    hooks.identity = [this]() -> const std::optional<DeviceIdentity>& {
        return identity_.signingIdentity();
    };
    hooks.hostID = [this] { return identity_.hostID(); };
    hooks.displayPrerequisitesMet = [this] {
        readiness_.refreshPermissions();
        return services_.displays.runtimeCompatibilityCode() == 0 &&
               state().screenCaptureAuthorized;
    };
    hooks.startPermissionSetup = [this] {
        if (services_.displays.runtimeCompatibilityCode() != 0) return false;
        permissionSetup_->continuePermissionSetup();
        return true;
    };
    hooks.updatePermissionGuidance = [this] { readiness_.updatePermissionGuidance(); };
    hooks.refreshDiscovery = [this] { discovery_->refresh(); };
    hooks.offerAutomaticReconnectPreference = [this](const std::string& name) {
        preferences_.offerPreference(name);
    };
    hooks.openLocalNetworkSettingsOnce = [this] {
        permissionSetup_->openLocalNetworkSettingsOnce();
    };
    hooks.armActiveConnectionTimeout = [this](const DeviceID& id) { timeouts_.arm(id); };
    hooks.receiverEnded = [this](const DeviceID& receiver, bool byUser) {
        // While its display still exists, its windows go home.
        if (windows_) windows_->recallWindowsFromDisplay(receiver);
        if (sessionModes_) sessionModes_->receiverEnded(receiver, byUser);
        if (byUser) calibration_->receiverDisconnectedByUser(receiver);
        calibration_->receiverCleanedUp(receiver);
        acoustics_->receiverEnded(receiver, byUser);
    };
    hooks.receiverRemoved = [this](const DeviceID& receiver) {
        if (dispatcher_) dispatcher_->receiverEnded(receiver);
        if (programAudioController_) programAudioController_->receiverRemoved(receiver);
        if (remoteInput_) remoteInput_->receiverRemoved(receiver);
        if (cursorChannels_) cursorChannels_->receiverRemoved(receiver);
        if (displayLayouts_) displayLayouts_->receiverRemoved(receiver);
    };
    hooks.rearrangeAfterCleanup = [this] {
        displayLayouts_->renewCalibrationLayoutGeneration();
        displayLayouts_->refreshDisplayLayout(StreamLayoutRefresh{});
    };
    hooks.forgetConfirmedSpeakerPlan = [this](const std::optional<DeviceID>& receiver) {
        if (!sessionModes_) return;
        if (receiver) {
            const auto stored = sessionModes_->loadConfirmedSpeakerIdentificationPlan();
            if (!stored || std::none_of(stored->assignments.begin(), stored->assignments.end(),
                                        [&](const auto& a) { return a.deviceID == *receiver; })) {
                return;
            }
        }
        sessionModes_->clearConfirmedSpeakerIdentificationPlan();
    };
    // Messages are dispatched only after admission, long after the
    // dispatcher was made.
    hooks.handleControlMessage = [this](const ControlMessage& message, const DeviceID& sender,
                                        std::uint64_t receivedAt) {
        dispatcher_->handleControlMessage(message, sender, receivedAt);
    };
    return hooks;
}

QRQuickConnection::Hooks HostAppModel::qrHooks() {
    QRQuickConnection::Hooks hooks;
    hooks.identity = [this]() -> const std::optional<DeviceIdentity>& {
        return identity_.signingIdentity();
    };
    hooks.identityErrorMessage = [this] { return identity_.errorMessage(); };
    hooks.attemptInProgress = [this] {
        return connection_->hasActivePairing() || connection_->hasActiveResolution();
    };
    hooks.pendingRoles = [this] {
        std::vector<DeviceSessionRoles> roles;
        for (const auto& [id, record] : connection_->pending()) {
            roles.push_back(record.connectionState.request().roles);
        }
        return roles;
    };
    hooks.requestedRoles = [this] {
        return connection_->rememberedRoles().roles(reconnect_.activeAttempt(),
                                                    state().newDeviceSessionPreset);
    };
    hooks.ensurePrerequisites = [this](DeviceSessionRoles roles) {
        return connection_->ensureConnectionPrerequisites(roles);
    };
    hooks.connect = [this](const DiscoveredReceiver& receiver,
                           const QRPairingExpectation& expectation) {
        connection_->connectReceiver(receiver, false, std::nullopt, true, expectation);
    };
    return hooks;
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

std::shared_ptr<DisplayLayoutController> HostAppModel::makeDisplayLayouts() {
    DisplayLayoutController::Hooks hooks;
    hooks.hostID = [this] { return identity_.hostID(); };
    hooks.releaseRemoteTouchLease = [this] { remoteInput_->releaseTouchLease(); };
    hooks.sendCursorOverlayConfigurations = [this] {
        if (!video_) return;
        for (const auto& receiver : video_->streamingReceivers()) {
            if (cursorChannels_->hasSender(receiver))
                cursorChannels_->sendCursorOverlayConfiguration(receiver);
        }
    };
    hooks.scheduleDisplayTopologyCaptureRefresh = [this] {
        if (video_) video_->scheduleDisplayTopologyCaptureRefresh();
    };
    hooks.headPointerFocusEnabled = [this] { return state().headPointerFocusEnabled; };
    hooks.resetHeadPointerFocus = [this](const std::string& status) { headPointer_.reset(status); };
    hooks.streamSettledForEdit = [this](const DeviceID& receiver) {
        return video_ && video_->isVideoActivated(receiver) &&
               !video_->hasPendingCaptureRefresh() && !video_->hasStreamWork(receiver);
    };
    hooks.sendDisplayAppearance = [this](const DisplayAppearanceConfiguration& appearance) {
        connection_->sendToReceiver(
            appearance.receiverID,
            ControlMessage::make<ControlMessageKind::displayAppearance>(appearance));
    };
    hooks.knownGoodStreamSurface =
        [this](const DeviceID& receiver) -> std::optional<StreamSurfaceFingerprint> {
        const auto settings = video_ ? video_->knownGoodSettings(receiver) : std::nullopt;
        if (!settings) return std::nullopt;
        return StreamSurfaceFingerprint{settings->displayMode, settings->nativeSurface};
    };
    hooks.hasStreamSettingRollback = [this](const DeviceID& receiver) {
        return video_ && video_->settingRollback(receiver).has_value();
    };
    hooks.speakerTestActive = [this] {
        const auto& records = acoustics_->records();
        return records.activeSpeakerTest || records.activeSurroundGroupPulse;
    };
    hooks.streamSettledForPresentation = [this](const DeviceID& receiver) {
        return video_ && !video_->hasPendingCaptureRefresh() && !video_->hasStreamWork(receiver) &&
               video_->knownGoodSettings(receiver).has_value();
    };
    hooks.streamSession = [this](const DeviceID& receiver) {
        return video_ ? video_->session(receiver) : nullptr;
    };
    hooks.receiverDescriptor =
        [this](const DeviceID& receiver) -> std::optional<ReceiverDescriptor> {
        const auto& pending = connection_->pending();
        auto found = pending.find(receiver);
        if (found == pending.end()) return std::nullopt;
        return found->second.descriptor;
    };
    hooks.reconcileRemoteInputGrants = [this] { remoteInput_->refreshInputGrants(); };
    hooks.issueInputGrant = [this](const DeviceID& receiver) {
        remoteInput_->issueInputGrant(receiver, true);
    };
    hooks.revokeInputGrantWithNotice = [this](const DeviceID& receiver) {
        remoteInput_->revokeInputGrant(receiver, true);
    };
    hooks.setCaptureTuningPaused = [this](const DeviceID& receiver, bool paused) {
        if (video_) video_->setCaptureTuningPaused(receiver, paused);
    };
    hooks.sendCursorOverlayConfiguration = [this](const DeviceID& receiver) {
        cursorChannels_->sendCursorOverlayConfiguration(receiver);
    };
    hooks.receiverRecord = [this](const DeviceID& receiver) -> const PendingReceiver* {
        const auto& pending = connection_->pending();
        auto found = pending.find(receiver);
        return found == pending.end() ? nullptr : &found->second;
    };
    hooks.updatePending = [this](const DeviceID& receiver,
                                 const std::function<void(PendingReceiver&)>& edit) {
        if (!connection_->updatePending(receiver, edit)) return;
        qr_.updateAvailability();
        connection_->publishDeviceSessionSummaries();
    };
    hooks.beginStreamSettingsChange = [this](const DeviceID& receiver) {
        if (video_) video_->beginSettingsChange(receiver);
    };
    hooks.stopMeasurementsOfReceiver = [this](const DeviceID& receiver) {
        acoustics_->displayConfigurationChanged(receiver);
    };
    hooks.dropCalibrationWorkOfDisplay = [this](const DeviceID& receiver) {
        calibration_->displayConfigurationChanged(receiver);
    };
    hooks.hasStreamReconfiguration = [this](const DeviceID& receiver) {
        return video_ && video_->hasStreamReconfiguration(receiver);
    };
    hooks.detachStreamForRebuild = [this](const DeviceID& receiver) {
        return video_ ? video_->detachStreamForRebuild(receiver) : StreamRebuild{};
    };
    hooks.startStreamRebuild = [this](const DeviceID& receiver, StreamRebuild rebuild) {
        if (video_) video_->startStreamRebuild(receiver, std::move(rebuild));
    };
    hooks.cancelCalibrationFlows = [this] { calibration_->displayTopologyChanged(); };
    hooks.cameraCalibrationActive = [this] {
        return calibration_->activeCalibration() || calibration_->pendingCalibrationApplication();
    };
    hooks.cameraCalibrationRunning = [this] {
        return calibration_->activeCalibration().has_value();
    };
    hooks.calibrationApplicationPending = [this] {
        return calibration_->pendingCalibrationApplication().has_value();
    };
    hooks.cancelCalibrationForNewDisplay = [this] {
        calibration_->cancelCameraCalibration();
        calibration_->cancelPendingCalibrationApplication();
    };
    return DisplayLayoutController::create(
        // The main display is read from the manager that arranges the
        // receivers' displays, so that the arrangement names displays it
        // knows.
        DisplayLayoutController::Services{
            services_.mainActor, services_.defaults, services_.displayTopology,
            services_.video.displays ? *services_.video.displays : services_.displays,
            services_.video.displays},
        publisher_, std::move(hooks));
}

std::shared_ptr<CameraCalibrationController> HostAppModel::makeCameraCalibration() {
    CameraCalibrationController::Hooks hooks;
    hooks.hostID = [this] { return identity_.hostID(); };
    hooks.pending = [this]() -> const std::map<DeviceID, PendingReceiver>& {
        return connection_->pending();
    };
    hooks.sensorReadiness =
        [this]() -> const std::map<DeviceID, ReferenceCalibrationSensorReadiness>& {
        return dispatcher_->referenceCalibrationSensorReadiness();
    };
    hooks.send = [this](const DeviceID& receiver, ControlMessage message) {
        connection_->sendToReceiver(receiver, std::move(message));
    };
    hooks.cleanupReceiver = [this](const DeviceID& receiver, const std::string& reason) {
        connection_->cleanupReceiver(receiver, reason, true);
    };
    hooks.isVirtualDisplayMainDisplay = [this] {
        return remoteInput_->isVirtualDisplayMainDisplay();
    };
    hooks.acousticFlowActive = [this] { return acoustics_->isAnyFlowRunning(); };
    hooks.stopProgramAudio = [this](const std::string& reason) { stopProgramAudio(reason); };
    hooks.releaseRemoteTouchLease = [this] { remoteInput_->releaseTouchLease(); };
    hooks.streamWorkInProgress = [this] {
        return (video_ && video_->hasStreamWork()) ||
               displayLayouts_->hasAnyPresentationModeTransition();
    };
    hooks.captureRefreshPending = [this] { return video_ && video_->hasPendingCaptureRefresh(); };
    hooks.hasStreamSession = [this](const DeviceID& receiver) {
        return video_ && video_->hasStreamSession(receiver);
    };
    hooks.knownGoodSettings = [this](const DeviceID& receiver) {
        return video_ ? video_->knownGoodSettings(receiver) : std::nullopt;
    };
    hooks.refreshDisplayLayout = [this](const StreamLayoutRefresh& options) {
        displayLayouts_->refreshDisplayLayout(options);
    };
    hooks.saveDisplayLayout = [this](const DeviceID& receiver) {
        displayLayouts_->saveDisplayLayout(receiver);
    };
    hooks.renewCalibrationGenerations = [this] { displayLayouts_->renewCalibrationGenerations(); };
    return CameraCalibrationController::create(
        CameraCalibrationController::Services{
            // The monitors the layout reads: a cluster anchored beside other
            // ones would not survive the layout's refresh.
            services_.mainActor, displayLayouts_->topology(), services_.video.displays},
        publisher_, std::move(hooks));
}

std::shared_ptr<AcousticFlowsController> HostAppModel::makeAcousticFlows() {
    AcousticFlowHooks hooks;
    hooks.pending = [this]() -> const std::map<DeviceID, PendingReceiver>& {
        return connection_->pending();
    };
    hooks.send = [this](const DeviceID& receiver, ControlMessage message) {
        connection_->sendToReceiver(receiver, std::move(message));
    };
    hooks.cleanupReceiver = [this](const DeviceID& receiver, const std::string& reason) {
        connection_->cleanupReceiver(receiver, reason, true);
    };
    hooks.deviceDisplayName = [this](const DeviceID& receiver) {
        return deviceDisplayName(state(), receiver);
    };
    hooks.layout = [this]() -> const DisplayLayout& { return displayLayouts_->layout(); };
    hooks.displayLayouts = [this] { return displayLayouts_.get(); };
    hooks.cameraCalibrationRunning = [this] {
        return calibration_->activeCalibration().has_value();
    };
    hooks.calibrationApplicationPending = [this] {
        return calibration_->pendingCalibrationApplication().has_value();
    };
    hooks.stopProgramAudio = [this](const std::string& reason) { stopProgramAudio(reason); };
    hooks.saveConfirmedSpeakerIdentificationPlan = [this](const SpeakerIdentificationPlan& plan) {
        saveConfirmedSpeakerIdentificationPlan(plan);
    };
    // Program audio is made after the flows: each hook looks it up when it
    // runs, and without it the sound has nothing to restart.
    hooks.programAudioUnavailableReason = [this]() -> std::optional<std::string> {
        if (!programAudioController_) return std::string();
        return programAudioController_->programAudioUnavailableReason();
    };
    hooks.stopProgramAudioQuietly = [this] {
        if (programAudioController_) programAudioController_->stopProgramAudio();
    };
    hooks.startProgramAudioGroup = [this] {
        if (programAudioController_) programAudioController_->startProgramAudioGroup();
    };
    hooks.defaults = [this]() -> UserDefaults& { return services_.defaults; };
    // A speaker's place as the listener flow last confirmed it: the room
    // measurement binds its node to it, and an approval holds only there.
    hooks.listenerPlacementRevision =
        [this](const DeviceID& receiver) -> std::optional<std::uint64_t> {
        const auto& revisions = acoustics_->listenerPlacementRevisions();
        const auto found = revisions.find(receiver);
        if (found == revisions.end()) return std::nullopt;
        return found->second;
    };
    // The speaker's output latency as it last reported it to the computer's
    // sound, which is off while the room is measured.
    hooks.programAudioOutputLatencyMilliseconds =
        [this](const DeviceID& receiver) -> std::optional<double> {
        if (!programAudioController_) return std::nullopt;
        return programAudioController_->lastReportedOutputLatencyMilliseconds(receiver);
    };
    hooks.placementMoveAccepted = [this](const DeviceID& receiver, std::uint64_t revision) {
        acoustics_->roomCorrections().speakerMoved(receiver, revision);
    };
    hooks.roomMeasurementCompleted = [this](bool automaticMaintenance) {
        if (ambienceMaintenance_)
            ambienceMaintenance_->roomMeasurementCompleted(automaticMaintenance);
    };
    hooks.sensorReadiness =
        [this]() -> const std::map<DeviceID, ReferenceCalibrationSensorReadiness>& {
        return dispatcher_->referenceCalibrationSensorReadiness();
    };
    // A start the room measurement held back runs on a turn of its own, after
    // whatever ended the measurement (a receiver's clean-up included).
    hooks.roomMeasurementEnded = [this] {
        if (!programAudioController_) return;
        services_.mainActor.post(
            [weak = std::weak_ptr<ProgramAudioController>(programAudioController_)] {
                if (auto audio = weak.lock()) audio->resumeStartHeldForRoomMeasurement();
            });
    };
    return AcousticFlowsController::create(
        AcousticFlowsController::Services{
            services_.mainActor, [&clock = services_.clock] { return clock.uptimeNanoseconds(); }},
        publisher_, std::move(hooks));
}

std::shared_ptr<AutomaticAmbienceMaintenance> HostAppModel::makeAmbienceMaintenance() {
    AutomaticAmbienceMaintenance::Hooks hooks;
    hooks.isEnabled = [this] { return state().automaticAmbienceAdaptiveEnabled; };
    hooks.isRunning = [this] { return state().isRunning; };
    hooks.now = [&clock = services_.clock] { return clock.uptimeNanoseconds(); };
    hooks.audioReadySpeakers = [this] { return acoustics_->audioReadySpeakerReceiverIDs(); };
    hooks.hasUsableDeviceClock = [this](const DeviceID& receiver, std::uint64_t at) {
        return acoustics_->hasUsableDeviceClock(receiver, at);
    };
    hooks.isProgramAudioActive = [this] { return state().programAudioEnabled; };
    hooks.hasConflictingOperation = [this] {
        return acoustics_->isAnyFlowRunning() || calibration_->activeCalibration().has_value() ||
               calibration_->pendingCalibrationApplication().has_value() ||
               !state().pendingRoomAcousticCorrectionProposals.empty();
    };
    hooks.publishStatus = [this](const std::string& text) {
        publisher_.publish([&](HostPublishedState& published) {
            published.automaticAmbienceAdaptiveRuntimeStatus = text;
        });
    };
    hooks.approvedSpeakerCount = [this] {
        return static_cast<std::size_t>(acoustics_->roomCorrections().approvedCount());
    };
    hooks.hasValidAuthorizedRoomCorrection = [this](const DeviceID& speaker) {
        return acoustics_->roomCorrections().hasValidAuthorizedRoomCorrection(speaker);
    };
    hooks.readyRoomMeasurementSensorID = [this] {
        return acoustics_->readyRoomMeasurementSensorID();
    };
    hooks.startAutomaticRoomMeasurement = [this] {
        acoustics_->roomAcousticMeasurement().start(true);
    };
    hooks.isRoomMeasurementRunning = [this] {
        return acoustics_->records().activeRoomAcousticMeasurement.has_value();
    };
    return AutomaticAmbienceMaintenance::create(services_.mainActor, std::move(hooks));
}

std::shared_ptr<WindowTransferController> HostAppModel::makeWindowTransfer() {
    WindowTransferController::Hooks hooks;
    hooks.refreshPermissions = [this] { readiness_.refreshPermissions(); };
    hooks.isVideoActivated = [this](const DeviceID& receiver) {
        return video_ && video_->isVideoActivated(receiver);
    };
    hooks.virtualDisplays = [this] { return managedVirtualDisplayFrames(); };
    hooks.isVirtualDisplayMainDisplay = [this] {
        return remoteInput_->isVirtualDisplayMainDisplay();
    };
    hooks.mainDisplayFrame = [this]() -> std::optional<GlobalDisplayFrame> {
        const auto main = services_.displays.mainDisplay().displayID;
        return main ? globalDisplayFrame(*main) : std::nullopt;
    };
    hooks.physicalMainDisplayFrame = [this]() -> std::optional<GlobalDisplayFrame> {
        const auto physical = cursorChannels_->physicalMainDisplayID();
        return physical ? globalDisplayFrame(*physical) : std::nullopt;
    };
    hooks.globalOrigin = [this] {
        const auto main = services_.displays.mainDisplay().displayID;
        if (main && services_.cursorDisplayBounds) {
            if (const auto bounds = services_.cursorDisplayBounds(*main))
                return GlobalDisplayFrame{bounds->x, bounds->y, 0, 0};
        }
        return GlobalDisplayFrame{};
    };
    return WindowTransferController::create(
        WindowTransferController::Services{services_.mainActor, services_.clock,
                                           services_.windowDirectory,
                                           static_cast<std::int32_t>(::getpid())},
        publisher_, std::move(hooks));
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

HeadPointerFocusController::Hooks HostAppModel::headPointerHooks() {
    HeadPointerFocusController::Hooks hooks;
    hooks.isRunning = [this] { return isRunning(); };
    hooks.hostID = [this] { return identity_.hostID(); };
    hooks.unsafeUntil = [this] { return remoteInput_->headPointerFocusUnsafeUntil(); };
    hooks.holdUntil = [this](double until) { remoteInput_->holdHeadPointerFocusUntil(until); };
    hooks.isVirtualDisplayMainDisplay = [this] {
        return remoteInput_->isVirtualDisplayMainDisplay();
    };
    hooks.hasActiveRemoteInteraction = [this] {
        return services_.inputExecutor &&
               services_.inputExecutor->injector()->hasActiveRemoteInteraction();
    };
    hooks.isDisplayWorkInProgress = [this] { return video_ && video_->blocksRemoteInput(); };
    hooks.isPresentationModeTransitionRunning = [this] {
        return displayLayouts_->hasAnyPresentationModeTransition();
    };
    hooks.isCameraCalibrationInProgress = [this] {
        return calibration_->activeCalibration() || calibration_->pendingCalibrationApplication();
    };
    hooks.virtualDisplays = [this] {
        std::map<DeviceID, std::uint32_t> displays;
        if (services_.video.displays == nullptr) return displays;
        for (const auto& [receiver, display] : services_.video.displays->displays()) {
            displays.emplace(receiver, display.displayID);
        }
        return displays;
    };
    hooks.physicalMainDisplayID = [this] { return cursorChannels_->physicalMainDisplayID(); };
    hooks.pointerMoved = [this] {
        cursorChannels_->setCapturedCursorReceiver(std::nullopt, false);
        cursorPipeline_->refreshCurrentPointer();
    };
    return hooks;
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
