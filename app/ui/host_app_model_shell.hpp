/*
 * Adapts a shared HostAppModel to the interface HostShell holds, so the shell can work without
 * naming the concrete model. Data flows out as snapshots returned by value, and requests flow in
 * as calls that carry their arguments. The onChange callback, which comes with the interface,
 * tells the shell when to read again. Sound calibration has its own adapter over the same model,
 * handed out by pointer.
 */
#pragma once

#include <memory>

#include "app/model/change_signal.hpp"
#include "app/model/host_app_model.hpp"
#include "app/presenters/host_shell_model.hpp"
#include "app/presenters/window/sound/model_sound_calibration_actions.hpp"

namespace quorvel {

// The host model seen through the shell's interface: the snapshots are
// copied from the model's published state and summaries, and each operation
// goes to the model's operation of the same name. Main actor only.
class HostAppModelShell final : public HostShellModel {
public:
    // Takes a share of the model, which the caller may move in. The pointer must not be null: the
    // initializer of soundCalibration_ dereferences it before the constructor's body runs.
    explicit HostAppModelShell(std::shared_ptr<HostAppModel> model);

    HostShellSnapshot snapshot() const override;
    HostWindowSnapshot windowSnapshot() const override;
    // HostShell calls this from its bootstrap at launch and again whenever the window or the panel
    // appears, so a repeated start has to be harmless.
    void start() override;
    // The delegate's completion arrives here through the shell's stop handler. An orderly quit
    // waits for it, up to the delegate's time limit, so it must be passed on and not dropped.
    void stop(std::function<void()> completion) override;
    void setPairingCode(std::string code) override;
    void submitPairingCode() override;
    void cancelPairing() override;
    void changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) override;

    void presentPermissionSetupIfNeeded() override;
    void cancelQRInvitation() override;
    void refreshReceivers() override;
    void refreshPermissions() override;
    void createQRInvitation() override;
    void setAutomaticReconnectEnabled(bool enabled) override;
    void setAutomaticReconnectWindow(TrustedReconnectWindow window) override;
    void setActiveConnectionTimeout(ActiveConnectionTimeout timeout) override;
    void setConnectionPolicy(ConnectionPolicy policy) override;
    void setNewDeviceSessionPreset(DeviceSessionPreset preset) override;
    void setMultiReceiverBetaEnabled(bool enabled) override;
    void setPlacement(DisplayEdge edge) override;
    void setDefaultQualityProfile(StreamQualityProfile profile) override;
    void setTouchInputEnabled(bool enabled) override;
    void setAccessoryInputEnabled(bool enabled) override;
    void setHasPresentedPermissionSetupThisLaunch(bool presented) override;
    void setShowingPermissionSetup(bool showing) override;
    void setStatusMessage(std::string message) override;
    void requestScreenCapturePermission() override;
    void requestAccessibilityPermission() override;
    bool openPrivacySettings(const std::string& pane, const std::string& failureText) override;
    void refreshPermissionStatus() override;
    void continuePermissionSetup() override;
    void performConnectionRecoveryAction(ConnectionRecoveryAction action) override;
    bool openApplicationsFolder() override;
    bool openKeychainAccess() override;
    void removeTrustedDevice(const TrustedPeerRecord& record) override;
    void resetTrustedDevices() override;
    std::string proposedDiagnosticsFileName() const override;
    void exportPrivacySafeDiagnostics(const std::string& path) override;
    void recoverCursorAndDisconnectAll() override;
    void connectReceiver(const DiscoveredReceiver& receiver, DeviceSessionRoles roles) override;
    void connectUSBDevice(const USBMuxDevice& device, DeviceSessionPreset preset) override;
    // Text and action come in two calls, as with the pairing code: connectManualAddress takes no
    // argument, so the address has to be handed over first.
    void setManualAddress(std::string text) override;
    void connectManualAddress() override;
    void changePresentationMode(const DeviceID& display, DisplayPresentationMode mode) override;
    void stopProgramAudio(const std::string& reason) override;
    void startSpeakerIdentificationTest() override;
    void applyConfirmedSpeakerPlacementToDisplays() override;
    void startSurroundGroupPulse() override;
    void disconnectReceiver(const DeviceID& receiver) override;
    void applyAutomaticReconnectChoice(TrustedReconnectWindow window,
                                       const std::optional<std::string>& peerName) override;
    void declineAutomaticReconnect() override;
    void moveCursorToDisplay(const DeviceID& display) override;
    void returnCursorToMainDisplay() override;
    void pullFocusedWindow(const DeviceID& display) override;
    void transferFocusedWindow(const WindowTransferRequest& request) override;
    void setDisplayPanelBrightness(std::optional<double> brightness,
                                   const DeviceID& display) override;
    void setQualityCap(StreamQualityProfile profile, const DeviceID& display) override;
    void resetDisplayAppearance(const DeviceID& display) override;
    void requestSpeakerRoleUpgrade(const DeviceID& receiver) override;
    void retrySpeakerRolePreparation(const DeviceID& receiver) override;
    void reissueRemoteInputGrants() override;
    void recallSecondaryDisplayWindows() override;
    void allowAutomaticReconnect(const DeviceID& receiver) override;
    void setHeadPointerFocusEnabled(bool enabled) override;
    void registerHeadPointerDirection(const DeviceID& screen) override;
    void resetHeadPointerRegistrations() override;
    // Points into this object, so it is not null here, the caller must not delete it, and it ends
    // with the shell.
    SoundCalibrationActions* soundCalibration() override { return &soundCalibration_; }

    // For the code that composes the program: it reads the settings problem from the model's state
    // and builds the command channel's target on this reference. Whoever keeps the reference must
    // let go of it before the last share of the model is released.
    HostAppModel& model() { return *model_; }

private:
    std::shared_ptr<HostAppModel> model_;
    // Built from *model_, so it must stay declared after model_. Members are initialized in order
    // of declaration, and the other order would dereference a pointer that does not exist yet.
    ModelSoundCalibrationActions soundCalibration_{*model_};
    // Declared last and therefore destroyed first, while the sound actions and this object's share
    // of the model still exist.
    ChangeSignal::Subscription subscription_;
};

}  // namespace quorvel
