#pragma once

// HostAppModel is the host's composition root: it creates, for the life of
// the process, one small controller per feature area (app/model/<area>/),
// owns the state they publish, wires them to the platform and to each other,
// orders the start and the stop, and gives the views one API. It holds no
// feature logic of its own.
//
// The controller rule, which every feature area follows:
//   1. A controller lives in app/model/<area>/, holds its own state and gets
//      the main actor, the clock and the platform interfaces it uses at
//      construction; it looks nothing up.
//   2. It reads HostPublishedState freely but writes it only through
//      HostStatePublisher::publish(mutator). The change applies at once and
//      the views hear of it once, in a later main-actor turn, however many
//      publishes that turn made.
//   3. It reaches another controller only through the model, which calls it,
//      or through a callback the model wires at construction; never through
//      another controller's fields.
//   4. Work that waits for a later feature area goes through a seam
//      interface (app/model/seams/) whose null implementation does and
//      reports nothing; nothing pretends to do that work meanwhile.
//   5. A callback from a component on another queue hops to the main actor
//      holding its controller weakly, and re-checks the running state there.
//
// Example: the user turns touch input off. HostSettings stores the switch, as
// its table row says, and calls the Reactions::inputSwitchChanged callback,
// which the model wired when it made the settings:
//
//     reactions.inputSwitchChanged = [this](bool enabled) {
//         if (!enabled) remoteInput_->releaseTouchLease();
//         remoteInput_->refreshInputGrants();
//         readiness_.updatePermissionGuidance();
//     };
//
// HostPermissionReadiness then words the new guidance and publishes it:
//
//     publisher_.publish([&](HostPublishedState& published) {
//         published.permissionGuidance = std::move(guidance);
//     });
//
// and the views render the switch and the guidance together, once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/acoustic/automatic_ambience_maintenance.hpp"
#include "app/model/ambience/ambience_maintenance_schedule.hpp"
#include "app/model/calibration/calibration_display_layout_seam.hpp"
#include "app/model/calibration/camera_calibration_controller.hpp"
#include "app/model/connection/connection_controller.hpp"
#include "app/model/connection/control_message_dispatcher.hpp"
#include "app/model/connection/qr_quick_connection.hpp"
#include "app/model/connection/session_mode_controller.hpp"
#include "app/model/connection/usb_device_discovery.hpp"
#include "app/model/cursor_channel/cursor_channel_controller.hpp"
#include "app/model/diagnostics/host_diagnostics.hpp"
#include "app/model/head_pointer/head_pointer_focus_controller.hpp"
#include "app/model/host_app_model_services.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/host_window_snapshot.hpp"
#include "app/model/identity/host_identity.hpp"
#include "app/model/layout/display_layout_controller.hpp"
#include "app/model/lifecycle/host_service_lifecycle.hpp"
#include "app/model/lifecycle/shutdown_sequence.hpp"
#include "app/model/program_audio/program_audio_controller.hpp"
#include "app/model/readiness/host_permission_readiness.hpp"
#include "app/model/readiness/permission_setup.hpp"
#include "app/model/reconnect/active_connection_timeouts.hpp"
#include "app/model/reconnect/automatic_reconnect_preferences.hpp"
#include "app/model/reconnect/reconnect_bookkeeping.hpp"
#include "app/model/remote_input/remote_input_controller.hpp"
#include "app/model/seams/ambience_maintenance_seam.hpp"
#include "app/model/seams/cursor_channel_seam.hpp"
#include "app/model/seams/display_layout_seam.hpp"
#include "app/model/seams/program_audio_seam.hpp"
#include "app/model/seams/receiver_streams_seam.hpp"
#include "app/model/seams/remote_input_seam.hpp"
#include "app/model/seams/stream_cursor_input_seam.hpp"
#include "app/model/settings/host_settings.hpp"
#include "app/model/video/video_stream_controller.hpp"
#include "app/model/windows/window_transfer_controller.hpp"
#include "core/display/display_layout.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/secrets/trusted_peer_store.hpp"

namespace quorvel {

class ReceiverDiscovery;

// Created once per process by `create`; every method runs on the main actor.
class HostAppModel {
public:
    static std::shared_ptr<HostAppModel> create(HostAppModelServices services);
    ~HostAppModel();
    HostAppModel(const HostAppModel&) = delete;
    HostAppModel& operator=(const HostAppModel&) = delete;

    const HostPublishedState& state() const { return publisher_.state(); }
    ChangeSignal& changes() { return publisher_.changes(); }
    // The published state with every value the window computes from the
    // model, at this instant; built once per render.
    HostWindowSnapshot windowSnapshot() const;
    // The part of it the device sections read besides the published state.
    HostDeviceControlsSnapshot deviceControlsSnapshot() const;
    // The part of it the sound workspace and the calibration panel read.
    HostWindowAudioSnapshot windowAudioSnapshot() const;

    const DeviceID& hostID() const { return identity_.hostID(); }
    bool hasIdentity() const { return identity_.signingIdentity().has_value(); }
    const std::optional<std::string>& identityErrorMessage() const {
        return identity_.errorMessage();
    }
    const DisplayLayout& layout() const { return displayLayouts_->layout(); }
    // The receivers' displays beside the computer's monitors: refreshes,
    // the user's edits and the calibration markers.
    DisplayLayoutController& displayLayouts() { return *displayLayouts_; }

    // Lifecycle.
    bool isRunning() const { return lifecycle_.isRunning(); }
    // The one cursor pipeline: endpoints, hiding and fresh positions.
    HostCursorPipeline& cursorPipeline() { return *cursorPipeline_; }
    bool isStopping() const { return lifecycle_.isStopping(); }
    // Ignored while the host runs or while a stop is still in progress.
    void start();
    // Calls `completion` on the main actor once the services are fully stopped;
    // joins a stop in progress.
    void stop(std::function<void()> completion = nullptr);
    void refreshPermissions();
    void scheduleAutomaticAmbienceMaintenance();
    // The switch of the 30-minute ambience check: stored, then the check is
    // armed (with the host running) or dropped.
    void setAutomaticAmbienceAdaptiveEnabled(bool enabled);
    // The periodic ambience check and its times.
    AutomaticAmbienceMaintenance& ambienceMaintenance() { return *ambienceMaintenance_; }

    // Settings: each assignment runs the change handling of its table row.
    void setProgramAudioVolume(double volume);
    // The computer-speaker switch; refused while computer sound plays.
    void setIncludesMacLocalSpeaker(bool included);
    // The computer-sound switch of the speaker group; turned off, it also lets
    // go of the audio-only receivers waiting to join.
    void setProgramAudioEnabled(bool enabled);
    // Stops the computer's sound to the speakers, saying why in its line.
    void stopProgramAudio(const std::string& reason);
    void setDefaultQualityProfile(StreamQualityProfile profile);
    // Where the next admitted receiver's display goes (not stored).
    void setPlacement(DisplayEdge edge);
    void setTouchInputEnabled(bool enabled);
    void setAccessoryInputEnabled(bool enabled);
    void setNewDeviceSessionPreset(DeviceSessionPreset preset);
    void setMultiReceiverBetaEnabled(bool enabled);
    void setConnectionPolicy(ConnectionPolicy policy);
    void setAutomaticReconnectEnabled(bool enabled);
    void setAutomaticReconnectWindow(TrustedReconnectWindow window);
    void setActiveConnectionTimeout(ActiveConnectionTimeout timeout);
    // The code entry field keeps what formatPairingCode() leaves of the text.
    void setPairingCode(std::string code);
    // Hands the typed code to the pairing in progress.
    void submitPairingCode();
    // Pauses the automatic reconnection of one trusted receiver until the
    // user turns automatic reconnection on again.
    void suppressAutomaticReconnect(const DeviceID& receiver);
    // The user allows a paused trusted receiver to reconnect by itself again.
    void allowAutomaticReconnect(const DeviceID& receiver);
    // Whether a nearby receiver carries the tag of a paused trusted receiver.
    bool isAutomaticReconnectSuppressed(const DiscoveredReceiver& receiver) const;
    // The answers to the question after a first pairing.
    void applyAutomaticReconnectChoice(TrustedReconnectWindow window,
                                       const std::optional<std::string>& peerName = std::nullopt);
    void declineAutomaticReconnect();

    // The QR sheet: a new invitation for one new receiver, or none.
    void createQRInvitation();
    void cancelQRInvitation();

    // The one-line status every feature shares; the last writer wins.
    void setStatusMessage(std::string text);
    // Whether the permission assistant is up.
    void setShowingPermissionSetup(bool showing);
    // Set when the assistant was shown this run, so it does not open by
    // itself again.
    void setHasPresentedPermissionSetupThisLaunch(bool presented);

    // Readiness, permission steps and diagnostics.
    ConnectionReadinessReport connectionReadinessReport() const;
    HostPermissionSetupStep currentPermissionSetupStep() const;
    bool isConnectionSetupComplete() const;
    // Refreshes the permissions first, so the report shows them as they are.
    PrivacySafeDiagnosticReport makePrivacySafeDiagnosticReport();
    // "Quorvel-Diagnostics-" with the local time stamp and ".json": what a
    // save dialog proposes.
    std::string proposedDiagnosticsFileName() const;
    // Writes the report atomically to `target` (the user chose it) and says
    // so, or why it failed, in the status line; true when written.
    bool exportPrivacySafeDiagnostics(const std::filesystem::path& target);
    // The buttons of the connection readiness checks.
    void performConnectionRecoveryAction(ConnectionRecoveryAction action);
    // Starts the desktop's keyring manager, where the host's stored keys can
    // be deleted; false, and the status says so, when it could not.
    bool openKeychainAccess();
    // Opens the folder that holds the host's executable in the file manager;
    // false, and the status says so, when it could not.
    bool openApplicationsFolder();
    // The privacy pane named by its anchor; `failureText` becomes the status
    // line when it cannot be opened. True when opened.
    bool openPrivacySettings(std::string_view pane, const std::string& failureText);
    // Whether virtual displays can be made here: 0, or the code of what is
    // missing.
    std::int32_t runtimeCompatibilityCode() const;

    // The permission assistant and the permission buttons.
    void presentPermissionSetupIfNeeded();
    void continuePermissionSetup();
    void requestScreenCapturePermission();
    void requestAccessibilityPermission();
    void refreshPermissionStatus();

    // Session modes and the speaker role.
    bool canChangeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) const;
    void changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset);
    bool isSpeakerRoleUpgradeAvailable(const DeviceID& receiver) const;
    void requestSpeakerRoleUpgrade(const DeviceID& receiver);
    bool isSpeakerRolePreparationRetryAvailable(const DeviceID& receiver) const;
    void retrySpeakerRolePreparation(const DeviceID& receiver);
    // What the session traffic, the first video frame and the program-audio
    // channel report.
    void handleDeviceSessionRoleUpgradeResult(const DeviceSessionRoleUpgradeResult& result,
                                              const DeviceID& sender);
    void markDeviceSessionRoleReady(const DeviceID& receiver, DeviceSessionRoles role);
    void failSpeakerRolePreparation(DeviceSessionRoles roles, const DeviceID& receiver,
                                    DeviceSessionConnectionFailure failure);
    void saveConfirmedSpeakerIdentificationPlan(const SpeakerIdentificationPlan& plan);

    // The connection road: a nearby receiver with the chosen roles, a typed
    // address, a USB cable; the cancellation of the attempt in progress, the
    // user's disconnect and the refresh of the nearby list.
    void connectReceiver(const DiscoveredReceiver& receiver, DeviceSessionRoles roles);
    // The direct address field: what the user typed, and the connection to
    // it (which reads the field and leaves it as it is).
    void setManualAddress(std::string typed);
    void connectManualAddress();
    void connectUSBDevice(const USBMuxDevice& device, DeviceSessionPreset preset);
    void cancelPairing();
    // A pairing session exists (waiting for the code or verifying).
    bool hasActivePairing() const;
    void disconnectReceiver(const DeviceID& receiver);
    // The trust records of receivers no longer connected.
    void removeTrustedDevice(const DeviceID& receiver);
    void resetAllTrustedDevices();
    void refreshReceivers();
    // Whether the nearby list may be refreshed now (running, network allowed,
    // no attempt in progress).
    bool canRefreshNearbyReceivers() const;
    // The emergency exit: stops and restarts the host with every receiver it
    // holds, pauses or is reaching paused, so that no display comes back by
    // itself.
    void recoverCursorAndDisconnectAll();
    bool isEndpointBusy(const ServiceEndpoint& endpoint) const;
    // A service resolution, a cable's tunnel or a pairing is under way.
    bool isConnectionAttemptInProgress() const;
    const std::map<DeviceID, PendingReceiver>& pendingReceivers() const;

    // Rows that the receiver connection code publishes; here so that the
    // summaries and the stop can be driven before that code exists.
    void setConnectedDisplays(std::vector<ConnectedDisplaySummary> displays);
    void setConnectedDeviceSessions(std::vector<ConnectedDeviceSessionSummary> sessions);

    // The receivers' video streams; null without a video platform.
    VideoStreamController* videoStreams() { return video_.get(); }
    // Another client of the display system removed a receiver's virtual
    // display, or moved or resized it: the stream ends, or its capture is
    // rebound to the new place.
    void virtualDisplayLost(const DeviceID& receiver, std::uint32_t displayID);
    void virtualDisplayChanged(const DeviceID& receiver, std::uint32_t displayID);
    void virtualDisplayTakenByMonitor(const DeviceID& receiver, std::uint32_t displayID);
    // Computer sound to the speaker group; null without a program-audio platform.
    ProgramAudioController* programAudio() { return programAudioController_.get(); }
    // The receivers' input grants and admission.
    RemoteInputController& remoteInput() { return *remoteInput_; }
    // The user's reconnect of receiver input.
    void reconnectRemoteInput();
    // The receivers' cursor channels and the host's pointer.
    CursorChannelController& cursorChannels() { return *cursorChannels_; }
    // The pointer to the centre of a receiver's extended display, or of the
    // computer's main display; the status line says how it went.
    bool moveCursorToDisplay(const DeviceID& receiver);
    bool moveCursorToMacMainDisplay();
    // Window transfer: the user's pull of the window worked in last onto a
    // receiver's display, and the recall of every receiver display's windows.
    WindowTransferController& windowTransfer() { return *windows_; }
    bool pullFocusedWindow(const DeviceID& receiver);
    void recallAllWindowsFromReceiverDisplays();
    // The pointer recovery of the window: every held receiver pointer,
    // button and touch is released, then the pointer goes to the computer's
    // main monitor; the status line says whether it could. True when moved.
    bool returnCursorToMainDisplay();
    // Head-pointer focus: the switch, and the screens' directions.
    void setHeadPointerFocusEnabled(bool enabled);
    void registerHeadPointerDirection(const DeviceID& screen);
    // Forgets every registered direction and the last head sample, and says
    // to begin again with the main monitor.
    void resetHeadPointerRegistrations();
    HeadPointerFocusController& headPointer() { return headPointer_; }
    // The camera calibration of the receivers' displays.
    CameraCalibrationController& cameraCalibration() { return *calibration_; }
    // The device clocks and the acoustic flows.
    AcousticFlowsController& acousticFlows() { return *acoustics_; }

private:
    // The model's side of each controller's delegate, one adapter per
    // controller (app/model/wiring/); each reaches the model's members.
    class AcousticsWiring;
    class AmbienceMaintenanceWiring;
    class CameraCalibrationWiring;
    class ConnectionWiring;
    class ControlMessageDispatcherWiring;
    class CursorChannelWiring;
    class DisplayLayoutWiring;
    class HeadPointerWiring;
    class PermissionSetupWiring;
    class ProgramAudioWiring;
    class QRQuickConnectionWiring;
    class ReconnectWiring;
    class RemoteInputWiring;
    class VideoStreamWiring;
    class WindowTransferWiring;

    explicit HostAppModel(HostAppModelServices services);
    void initialize();

    // What each setting change means to the other controllers.
    HostSettings::Reactions settingReactions();
    // The work of each stop phase, by controller.
    ShutdownSequence::Phases shutdownPhases();
    bool hasActiveWork() const;
    // Runs when a permission refresh finds screen capture newly allowed.
    void resumePendingAudioOnlyProgramAudioStarts();
    // The display's frame in global points.
    std::optional<GlobalDisplayFrame> globalDisplayFrame(std::uint32_t displayID) const;
    HeadPointerFocusController::Services headPointerServices();
    // The managed virtual displays, by receiver, with their frames in global
    // points (the pointer's space less the main display's origin).
    std::map<DeviceID, std::optional<GlobalDisplayFrame>> managedVirtualDisplayFrames() const;
    // The frames above and the main display's under the host's own ID.
    std::map<DeviceID, std::optional<GlobalDisplayFrame>> remoteInputDisplayFrames() const;

    HostAppModelServices services_;
    // Created with the model, started by start(), stopped by the stop.
    std::shared_ptr<HostCursorPipeline> cursorPipeline_;
    // Declared before every controller: each holds it, and none may outlive it.
    HostStatePublisher publisher_;

    // The periodic ambience check; its delegate reaches the controllers made
    // below only when its timer or the user acts.
    std::unique_ptr<AmbienceMaintenanceWiring> ambienceMaintenanceWiring_;
    std::shared_ptr<AutomaticAmbienceMaintenance> ambienceMaintenance_;
    // Seams of the feature areas that do not exist yet.
    // The grant statuses reach the display rows; the calibration's reports
    // reach the calibration, made below.
    std::unique_ptr<DisplayLayoutSeam> displayLayout_ =
        std::make_unique<CalibrationDisplayLayoutSeam>(
            publisher_, [this] { return calibration_.get(); },
            // A new description is tried with the settings that last showed
            // a picture kept as the one fallback; a change already in flight
            // keeps the fallback and the transaction it recorded.
            [this](const DeviceID& receiver) {
                if (video_) video_->beginSettingsChange(receiver);
            },
            [this](const DeviceID& receiver, const ReceiverDescriptor& descriptor) {
                displayLayouts_->handleDisplayConfigurationChange(receiver, descriptor);
            });
    // The device clocks and the acoustic flows on them; their delegates reach
    // the controllers made below only when a receiver or the user acts.
    std::unique_ptr<AcousticsWiring> acousticsWiring_;
    std::shared_ptr<AcousticFlowsController> acoustics_;
    // The arrangement of the receivers' displays; the streams hand it every
    // row they add or remove. Its wiring reaches the controllers made below
    // only when the user, a receiver or the computer's monitors act.
    std::unique_ptr<DisplayLayoutWiring> displayLayoutWiring_;
    std::shared_ptr<DisplayLayoutController> displayLayouts_;
    // The receivers' input grants, admission and touch lease.
    std::unique_ptr<RemoteInputWiring> remoteInputWiring_;
    std::shared_ptr<RemoteInputController> remoteInput_;
    // The cursor channels: one object for the dispatcher and the streams.
    std::unique_ptr<CursorChannelWiring> cursorChannelWiring_;
    std::shared_ptr<CursorChannelController> cursorChannels_;
    // The video streams, where the platform gives what they need; otherwise
    // no receiver streams.
    std::unique_ptr<VideoStreamWiring> videoStreamWiring_;
    std::shared_ptr<VideoStreamController> video_;
    std::shared_ptr<ReceiverStreamsSeam> receiverStreams_ =
        video_ ? std::shared_ptr<ReceiverStreamsSeam>(video_)
               : std::make_shared<NullReceiverStreamsSeam>();
    // Moving the applications' windows onto and off the receivers' displays.
    std::unique_ptr<WindowTransferWiring> windowTransferWiring_;
    std::shared_ptr<WindowTransferController> windows_;
    // Computer sound to the speaker group, where the platform gives what it
    // needs; otherwise no sound is sent.
    std::unique_ptr<ProgramAudioWiring> programAudioWiring_;
    std::shared_ptr<ProgramAudioController> programAudioController_;
    std::shared_ptr<ProgramAudioSeam> programAudio_ =
        programAudioController_ ? std::shared_ptr<ProgramAudioSeam>(programAudioController_)
                                : std::make_shared<NullProgramAudioSeam>();
    // The camera calibration; its wiring reaches the controllers made below
    // only when a receiver or the user acts.
    std::unique_ptr<CameraCalibrationWiring> cameraCalibrationWiring_;
    std::shared_ptr<CameraCalibrationController> calibration_;

    // Components and controllers, in the order they are made.
    std::shared_ptr<ReceiverDiscovery> discovery_;
    TrustedPeerStore trustedPeers_;
    HostIdentity identity_;
    ReconnectBookkeeping reconnect_;
    HostPermissionReadiness readiness_;
    std::unique_ptr<QRQuickConnectionWiring> qrWiring_;
    std::unique_ptr<ConnectionWiring> connectionWiring_;
    QRQuickConnection qr_;
    std::shared_ptr<ConnectionController> connection_;
    std::shared_ptr<SessionModeController> sessionModes_;
    std::unique_ptr<ControlMessageDispatcherWiring> dispatcherWiring_;
    std::shared_ptr<ControlMessageDispatcher> dispatcher_;
    std::unique_ptr<PermissionSetupWiring> permissionSetupWiring_;
    std::shared_ptr<PermissionSetup> permissionSetup_;
    std::shared_ptr<USBDeviceDiscovery> usbDevices_;
    std::unique_ptr<ReconnectWiring> reconnectWiring_;
    ActiveConnectionTimeouts timeouts_;
    AutomaticReconnectPreferences preferences_;
    std::unique_ptr<HeadPointerWiring> headPointerWiring_;
    HeadPointerFocusController headPointer_;
    AmbienceMaintenanceSchedule ambience_;
    HostSettings settings_;
    HostDiagnostics diagnostics_;
    ShutdownSequence shutdown_;
    HostServiceLifecycle lifecycle_;
};

}  // namespace quorvel
