#pragma once

#include <functional>
#include <string>

#include "app/presenters/host_shell_snapshot.hpp"
#include "core/protocol/device_session_preset.hpp"

namespace quorvel {

// The host model as the application shell sees it: a snapshot of the
// published state, a change signal, and the operations that the shell's
// windows, tray panel and commands call. The shell holds no state the model
// does not; every control ends in exactly one of these calls. Main actor only.
class HostShellModel {
public:
    virtual ~HostShellModel() = default;

    // Called on the main actor after every change of the published state.
    std::function<void()> onChange;

    virtual HostShellSnapshot snapshot() const = 0;

    // Ignored while the host runs or while a stop is still in progress.
    virtual void start() = 0;
    // Calls `completion` once the host services have stopped in order.
    virtual void stop(std::function<void()> completion) = 0;

    virtual void presentPermissionSetupIfNeeded() = 0;
    virtual void refreshPermissions() = 0;
    virtual void setHasPresentedPermissionSetupThisLaunch(bool presented) = 0;
    virtual void setShowingPermissionSetup(bool showing) = 0;
    virtual void setStatusMessage(std::string message) = 0;
    virtual void requestScreenCapturePermission() = 0;
    virtual void requestAccessibilityPermission() = 0;
    virtual void recoverCursorAndDisconnectAll() = 0;
    // The name a save dialog proposes for the diagnostics report, and the
    // export to the path the user chose (its result is the status line). A
    // shell without a host model has no report: it proposes nothing and
    // writes nothing.
    virtual std::string proposedDiagnosticsFileName() const { return {}; }
    virtual void exportPrivacySafeDiagnostics(const std::string& path) { (void)path; }

    virtual void refreshReceivers() = 0;
    // The code entry: the typed text (kept as the model formats it), its
    // confirmation and the cancellation of the pairing.
    virtual void setPairingCode(std::string code) { (void)code; }
    virtual void submitPairingCode() {}
    virtual void cancelPairing() {}
    virtual void setNewDeviceSessionPreset(DeviceSessionPreset preset) = 0;
    virtual void changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) = 0;
    virtual void disconnectReceiver(const DeviceID& receiver) = 0;
    virtual void connectUSBDevice(const USBMuxDevice& device, DeviceSessionPreset preset) = 0;
    // A click in the panel: no QR expectation, not automatic.
    virtual void connectReceiver(const DiscoveredReceiver& receiver, DeviceSessionRoles roles) = 0;
};

// The permission-assistant command: refresh the permissions, note that the
// assistant was shown this launch (so the automatic showing stays away), show
// it, and say so in the status line. It opens no window.
void runPermissionAssistantCommand(HostShellModel& model);

}  // namespace quorvel
