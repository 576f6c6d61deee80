#pragma once

#include <optional>
#include <string>

#include "app/model/host_summary_types.hpp"
#include "app/presenters/window/device_control_actions.hpp"
#include "core/display/display_layout.hpp"
#include "core/pairing/active_connection_timeout.hpp"
#include "core/pairing/trusted_peer_record.hpp"
#include "core/pairing/trusted_reconnect_window.hpp"
#include "core/protocol/device_session_preset.hpp"
#include "core/readiness/connection_readiness_diagnostic.hpp"
#include "hostkit/usb/usbmux_device.hpp"
#include "transport/discovery/discovered_receiver.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

struct HostWindowSnapshot;

class SoundCalibrationActions;

// The host model as the main window sees it: the snapshot it renders and
// every model operation one of its controls ends in, each the model's
// operation of the same name. The window holds no state the model does not,
// so this interface is all a test fakes to drive the window. Main actor only.
class HostWindowActions : public DeviceControlActions {
public:
    ~HostWindowActions() override = default;

    virtual HostWindowSnapshot windowSnapshot() const = 0;

    // The frame and its header.
    virtual void presentPermissionSetupIfNeeded() = 0;
    virtual void cancelQRInvitation() = 0;
    // Ends the pairing in progress (the code entry's only way out).
    virtual void cancelPairing() = 0;
    // The code entry: the typed text (kept as the model formats it) and its
    // confirmation.
    virtual void setPairingCode(std::string code) = 0;
    virtual void submitPairingCode() = 0;
    virtual void refreshReceivers() = 0;
    virtual void refreshPermissions() = 0;

    // Connection settings.
    virtual void createQRInvitation() = 0;
    virtual void setAutomaticReconnectEnabled(bool enabled) = 0;
    virtual void setAutomaticReconnectWindow(TrustedReconnectWindow window) = 0;
    virtual void setActiveConnectionTimeout(ActiveConnectionTimeout timeout) = 0;
    virtual void setConnectionPolicy(ConnectionPolicy policy) = 0;
    virtual void setNewDeviceSessionPreset(DeviceSessionPreset preset) = 0;
    virtual void setMultiReceiverBetaEnabled(bool enabled) = 0;
    virtual void setPlacement(DisplayEdge edge) = 0;
    virtual void setDefaultQualityProfile(StreamQualityProfile profile) = 0;
    virtual void setTouchInputEnabled(bool enabled) = 0;
    virtual void setAccessoryInputEnabled(bool enabled) = 0;

    // Permissions and status.
    virtual void setHasPresentedPermissionSetupThisLaunch(bool presented) = 0;
    virtual void setShowingPermissionSetup(bool showing) = 0;
    virtual void setStatusMessage(std::string message) = 0;
    virtual void requestScreenCapturePermission() = 0;
    virtual void requestAccessibilityPermission() = 0;
    virtual bool openPrivacySettings(const std::string& pane, const std::string& failureText) = 0;
    virtual void refreshPermissionStatus() = 0;
    // The permission assistant's step action.
    virtual void continuePermissionSetup() = 0;

    // The readiness sheet's fix and the removal guide's two places.
    virtual void performConnectionRecoveryAction(ConnectionRecoveryAction action) = 0;
    virtual bool openApplicationsFolder() = 0;
    virtual bool openKeychainAccess() = 0;

    // Trust records.
    virtual void removeTrustedDevice(const TrustedPeerRecord& record) = 0;
    virtual void resetTrustedDevices() = 0;

    // Diagnostics: the name a save dialog proposes, the export to the path
    // the user chose (its result is the status line), the emergency exit.
    virtual std::string proposedDiagnosticsFileName() const = 0;
    virtual void exportPrivacySafeDiagnostics(const std::string& path) = 0;
    virtual void recoverCursorAndDisconnectAll() = 0;

    // The connect workspace: a nearby receiver with the chosen roles (no QR
    // expectation, not automatic), a cable device, the direct address.
    virtual void connectReceiver(const DiscoveredReceiver& receiver, DeviceSessionRoles roles) = 0;
    virtual void connectUSBDevice(const USBMuxDevice& device, DeviceSessionPreset preset) = 0;
    virtual void setManualAddress(std::string text) = 0;
    virtual void connectManualAddress() = 0;

    // What the confirmations call.
    virtual void changePresentationMode(const DeviceID& display, DisplayPresentationMode mode) = 0;
    virtual void stopProgramAudio(const std::string& reason) = 0;
    // Started by the user, with the plan the model makes itself.
    virtual void startSpeakerIdentificationTest() = 0;
    virtual void applyConfirmedSpeakerPlacementToDisplays() = 0;
    // Started by the user.
    virtual void startSurroundGroupPulse() = 0;
    virtual void disconnectReceiver(const DeviceID& receiver) = 0;
    virtual void applyAutomaticReconnectChoice(TrustedReconnectWindow window,
                                               const std::optional<std::string>& peerName) = 0;
    virtual void declineAutomaticReconnect() = 0;

    // The sound workspace's and the calibration panel's operations; none
    // where the model has no such part (a stand-in model).
    virtual SoundCalibrationActions* soundCalibration() = 0;
};

// Where the user saves a file: the desktop's save dialog in the window, a
// scripted answer in tests. Absent when the user cancelled. Main actor only.
class SavePathProvider {
public:
    virtual ~SavePathProvider() = default;
    virtual std::optional<std::string> chooseSavePath(const std::string& title,
                                                      const std::string& message,
                                                      const std::string& proposedName) = 0;
};

// The permission assistant, as the menu command and the sidebar open it:
// refresh the permissions, note that it was shown this launch (so it does
// not open by itself again), show it, and say so in the status line.
void openPermissionAssistant(HostWindowActions& actions);

}  // namespace quorvel
