#include "app/ui/host_app_model_shell.hpp"

namespace quorvel {

HostAppModelShell::HostAppModelShell(std::shared_ptr<HostAppModel> model)
    : model_(std::move(model)) {
    subscription_ = model_->changes().subscribe([this] {
        if (onChange) onChange();
    });
}

HostShellSnapshot HostAppModelShell::snapshot() const {
    const auto& state = model_->state();
    HostShellSnapshot snapshot;
    snapshot.statusMessage = state.statusMessage;
    snapshot.permissionGuidance = state.permissionGuidance;
    snapshot.discoveryState = state.discoveryState;
    snapshot.canRefreshNearbyReceivers =
        model_->isRunning() && allowsNetworkDiscovery(state.connectionPolicy);
    snapshot.mediaSessionCount = model_->mediaSessionCount();
    for (const auto& node : model_->controlCenterNodes()) {
        snapshot.controlCenterNodes.push_back(
            {node.id, node.name, node.sessionPhase, node.activeRoles, node.readyRoles});
    }
    snapshot.usbDevices = state.usbDevices;
    snapshot.connectionPolicy = state.connectionPolicy;
    for (const auto& receiver : state.discoveredReceivers) {
        snapshot.discoveredReceivers.push_back({receiver, false});
    }
    snapshot.isShowingPermissionSetup = state.isShowingPermissionSetup;
    snapshot.readiness = model_->connectionReadinessReport();
    return snapshot;
}

void HostAppModelShell::start() {
    model_->start();
}

void HostAppModelShell::stop(std::function<void()> completion) {
    model_->stop(std::move(completion));
}

void HostAppModelShell::presentPermissionSetupIfNeeded() {}
void HostAppModelShell::refreshPermissions() {
    model_->refreshPermissions();
}
void HostAppModelShell::setHasPresentedPermissionSetupThisLaunch(bool) {}
void HostAppModelShell::setShowingPermissionSetup(bool) {}
void HostAppModelShell::setStatusMessage(std::string) {}
void HostAppModelShell::requestScreenCapturePermission() {
    model_->refreshPermissions();
}
void HostAppModelShell::requestAccessibilityPermission() {
    model_->refreshPermissions();
}
void HostAppModelShell::recoverCursorAndDisconnectAll() {}
void HostAppModelShell::refreshReceivers() {}

void HostAppModelShell::setNewDeviceSessionPreset(DeviceSessionPreset preset) {
    model_->setNewDeviceSessionPreset(preset);
}

void HostAppModelShell::changeSessionMode(const DeviceID&, DeviceSessionPreset) {}

void HostAppModelShell::disconnectReceiver(const DeviceID&) {}

void HostAppModelShell::connectUSBDevice(const USBMuxDevice&, DeviceSessionPreset) {}
void HostAppModelShell::connectReceiver(const DiscoveredReceiver&, DeviceSessionRoles) {}

}  // namespace quorvel
