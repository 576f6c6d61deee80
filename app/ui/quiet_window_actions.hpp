/*
 * Supplies a no-op body for each action a window can trigger, so a derived model overrides just
 * the calls it reacts to. Void actions return at once, and the few that return a value give a
 * fixed neutral answer: false, an empty string or a null pointer. The template adds no data of its
 * own, so no call affects a later one and no call order is needed. Because the base is a template
 * parameter, `override` is checked when the template is instantiated: a signature that no longer
 * matches a virtual in `Base` stops the build there. A pure virtual of `Base` without a body here
 * keeps the class abstract until a derived class defines it.
 */
#pragma once

#include <optional>
#include <string>

#include "app/presenters/window/host_window_actions.hpp"

namespace quorvel {

// Every operation the window calls, doing nothing, over the window's model
// interface `Base` (HostWindowActions or an interface that extends it). A
// stand-in model starts from it and answers only what it keeps: the shell's
// model while no host model is wired in, and the window bench's still
// model. The snapshot stays the stand-in's own. Main actor only.
template <class Base>
class QuietWindowActions : public Base {
public:
    void presentPermissionSetupIfNeeded() override {}
    void cancelQRInvitation() override {}
    void cancelPairing() override {}
    // The string is taken by value, so the parameter is destroyed with the call and nothing of the
    // code is kept.
    void setPairingCode(std::string) override {}
    void submitPairingCode() override {}
    void refreshReceivers() override {}
    void refreshPermissions() override {}

    void createQRInvitation() override {}
    // The setters drop their argument. A derived model that must show a changed choice has to
    // override the setter and store the value itself.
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
    // False whatever the two strings hold, so a caller that branches on the result takes its false
    // branch on each call.
    bool openPrivacySettings(const std::string&, const std::string&) override { return false; }
    void refreshPermissionStatus() override {}
    void continuePermissionSetup() override {}

    void performConnectionRecoveryAction(ConnectionRecoveryAction) override {}
    bool openApplicationsFolder() override { return false; }
    bool openKeychainAccess() override { return false; }

    void removeTrustedDevice(const TrustedPeerRecord&) override {}
    void resetTrustedDevices() override {}

    // Returns an owned, empty string, so a caller must cope with having no proposed name.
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
    // An absent address and a present one are treated alike, and the chosen window is not
    // recorded.
    void applyAutomaticReconnectChoice(TrustedReconnectWindow,
                                       const std::optional<std::string>&) override {}
    void declineAutomaticReconnect() override {}

    // The device controls.
    void changeSessionMode(const DeviceID&, DeviceSessionPreset) override {}
    void moveCursorToDisplay(const DeviceID&) override {}
    void returnCursorToMainDisplay() override {}
    void pullFocusedWindow(const DeviceID&) override {}
    void transferFocusedWindow(const WindowTransferRequest&) override {}
    // No range is checked here: 0.5, 7.0 and an empty optional all end in the same nothing.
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

    // A stand-in has no sound part: the sound controls change the view only.
    SoundCalibrationActions* soundCalibration() override { return nullptr; }
};

}  // namespace quorvel
