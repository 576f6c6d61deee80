#pragma once

#include <memory>

#include "app/model/change_signal.hpp"
#include "app/model/host_app_model.hpp"
#include "app/presenters/host_shell_model.hpp"

namespace quorvel {

// The host model seen through the shell's interface: the snapshot is copied
// from the model's published state and summaries, and each operation goes to
// the model's operation of the same name. Main actor only.
class HostAppModelShell final : public HostShellModel {
public:
    explicit HostAppModelShell(std::shared_ptr<HostAppModel> model);

    HostShellSnapshot snapshot() const override;
    void start() override;
    void stop(std::function<void()> completion) override;
    void presentPermissionSetupIfNeeded() override;
    void refreshPermissions() override;
    void setHasPresentedPermissionSetupThisLaunch(bool presented) override;
    void setShowingPermissionSetup(bool showing) override;
    void setStatusMessage(std::string message) override;
    void requestScreenCapturePermission() override;
    void requestAccessibilityPermission() override;
    void recoverCursorAndDisconnectAll() override;
    std::string proposedDiagnosticsFileName() const override;
    void exportPrivacySafeDiagnostics(const std::string& path) override;
    void refreshReceivers() override;
    void setPairingCode(std::string code) override;
    void submitPairingCode() override;
    void cancelPairing() override;
    void setNewDeviceSessionPreset(DeviceSessionPreset preset) override;
    void changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) override;
    void disconnectReceiver(const DeviceID& receiver) override;
    void connectUSBDevice(const USBMuxDevice& device, DeviceSessionPreset preset) override;
    void connectReceiver(const DiscoveredReceiver& receiver, DeviceSessionRoles roles) override;

    HostAppModel& model() { return *model_; }

private:
    std::shared_ptr<HostAppModel> model_;
    ChangeSignal::Subscription subscription_;
};

}  // namespace quorvel
