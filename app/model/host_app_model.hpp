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
#include <string_view>
#include <vector>

#include "app/model/change_signal.hpp"
#include "app/model/connection/pending_receiver.hpp"
#include "app/model/host_published_state.hpp"
#include "core/readiness/connection_readiness_diagnostic.hpp"
#include "core/readiness/host_permission_setup_planner.hpp"

namespace quorvel {

// What the operations below take or hand out; a caller includes the header
// of each one it uses (a controller's, a snapshot's, the services').
class AcousticFlowsController;
class AutomaticAmbienceMaintenance;
class CameraCalibrationController;
class CursorChannelController;
class DisplayLayoutController;
class HeadPointerFocusController;
class HostCursorPipeline;
class ProgramAudioController;
class RemoteInputController;
class VideoStreamController;
class WindowTransferController;
struct DeviceSessionRoleUpgradeResult;
struct HostAppModelServices;
struct HostDeviceControlsSnapshot;
struct HostWindowAudioSnapshot;
struct HostWindowSnapshot;
struct PrivacySafeDiagnosticReport;

// Created once per process by `create`; every method runs on the main actor.
class HostAppModel {
public:
    static std::shared_ptr<HostAppModel> create(HostAppModelServices services);
    ~HostAppModel();
    HostAppModel(const HostAppModel&) = delete;
    HostAppModel& operator=(const HostAppModel&) = delete;

    const HostPublishedState& state() const;
    ChangeSignal& changes();
    // The published state with every value the window computes from the
    // model, at this instant; built once per render.
    HostWindowSnapshot windowSnapshot() const;
    // The part of it the device sections read besides the published state.
    HostDeviceControlsSnapshot deviceControlsSnapshot() const;
    // The part of it the sound workspace and the calibration panel read.
    HostWindowAudioSnapshot windowAudioSnapshot() const;

    const DeviceID& hostID() const;
    bool hasIdentity() const;
    const std::optional<std::string>& identityErrorMessage() const;
    const DisplayLayout& layout() const;
    // The receivers' displays beside the computer's monitors: refreshes,
    // the user's edits and the calibration markers.
    DisplayLayoutController& displayLayouts();

    // Lifecycle.
    bool isRunning() const;
    // The one cursor pipeline: endpoints, hiding and fresh positions.
    HostCursorPipeline& cursorPipeline();
    bool isStopping() const;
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
    AutomaticAmbienceMaintenance& ambienceMaintenance();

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
    VideoStreamController* videoStreams();
    // Another client of the display system removed a receiver's virtual
    // display, or moved or resized it: the stream ends, or its capture is
    // rebound to the new place.
    void virtualDisplayLost(const DeviceID& receiver, std::uint32_t displayID);
    void virtualDisplayChanged(const DeviceID& receiver, std::uint32_t displayID);
    void virtualDisplayTakenByMonitor(const DeviceID& receiver, std::uint32_t displayID);
    // Computer sound to the speaker group; null without a program-audio platform.
    ProgramAudioController* programAudio();
    // The receivers' input grants and admission.
    RemoteInputController& remoteInput();
    // The user's reconnect of receiver input.
    void reconnectRemoteInput();
    // The receivers' cursor channels and the host's pointer.
    CursorChannelController& cursorChannels();
    // The pointer to the centre of a receiver's extended display, or of the
    // computer's main display; the status line says how it went.
    bool moveCursorToDisplay(const DeviceID& receiver);
    bool moveCursorToMacMainDisplay();
    // Window transfer: the user's pull of the window worked in last onto a
    // receiver's display, and the recall of every receiver display's windows.
    WindowTransferController& windowTransfer();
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
    HeadPointerFocusController& headPointer();
    // The camera calibration of the receivers' displays.
    CameraCalibrationController& cameraCalibration();
    // The device clocks and the acoustic flows.
    AcousticFlowsController& acousticFlows();

private:
    // The services, the publisher and the controllers
    // (app/model/host_app_model_parts.hpp).
    struct Parts;
    // The model's side of each controller's delegate, one adapter per
    // controller (app/model/wiring/); each reaches the model's parts.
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

    std::unique_ptr<Parts> parts_;
};

}  // namespace quorvel
