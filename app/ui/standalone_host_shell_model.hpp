#pragma once

#include "app/presenters/host_shell_model.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

// The shell's model while no host model is wired in: it keeps the state the
// shell shows (status line, running flag, permission sheet, preset, the
// typed address) and answers the shell's calls, so the window, tray and
// commands run end to end. It finds and connects no receiver and keeps no
// setting or trust record: those calls do nothing. It stands in where the
// host model cannot run (the windowless fallback, tests). Main actor only;
// completions of stop() are posted to `mainActor`.
class StandaloneHostShellModel final : public HostShellModel {
public:
    explicit StandaloneHostShellModel(MainActor& mainActor);

    HostShellSnapshot snapshot() const override;
    HostWindowSnapshot windowSnapshot() const override;
    void start() override;
    void stop(std::function<void()> completion) override;
    void setPairingCode(std::string) override {}
    void submitPairingCode() override {}
    void cancelPairing() override {}
    void changeSessionMode(const DeviceID&, DeviceSessionPreset) override {}

    void presentPermissionSetupIfNeeded() override;
    void refreshPermissions() override {}
    void setHasPresentedPermissionSetupThisLaunch(bool presented) override;
    void setShowingPermissionSetup(bool showing) override;
    void setStatusMessage(std::string message) override;
    void setNewDeviceSessionPreset(DeviceSessionPreset preset) override;
    void setManualAddress(std::string text) override;
    std::string proposedDiagnosticsFileName() const override { return {}; }

    void cancelQRInvitation() override {}
    void refreshReceivers() override {}
    void createQRInvitation() override {}
    void setAutomaticReconnectEnabled(bool) override {}
    void setAutomaticReconnectWindow(TrustedReconnectWindow) override {}
    void setActiveConnectionTimeout(ActiveConnectionTimeout) override {}
    void setConnectionPolicy(ConnectionPolicy) override {}
    void setMultiReceiverBetaEnabled(bool) override {}
    void setPlacement(DisplayEdge) override {}
    void setDefaultQualityProfile(StreamQualityProfile) override {}
    void setTouchInputEnabled(bool) override {}
    void setAccessoryInputEnabled(bool) override {}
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
    void exportPrivacySafeDiagnostics(const std::string&) override {}
    void recoverCursorAndDisconnectAll() override {}
    void connectReceiver(const DiscoveredReceiver&, DeviceSessionRoles) override {}
    void connectUSBDevice(const USBMuxDevice&, DeviceSessionPreset) override {}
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

    bool isRunning() const { return isRunning_; }
    int startCount() const { return startCount_; }
    DeviceSessionPreset newDeviceSessionPreset() const { return newDeviceSessionPreset_; }

private:
    void publish();
    ConnectionReadinessReport readiness() const;

    MainActor& mainActor_;
    HostShellSnapshot state_;
    std::string manualAddress_;
    bool isRunning_ = false;
    int startCount_ = 0;
    bool hasPresentedPermissionSetupThisLaunch_ = false;
    DeviceSessionPreset newDeviceSessionPreset_ = DeviceSessionPreset::displayAndAudio;
};

}  // namespace quorvel
