#include "app/ui/host_app_model_shell.hpp"

#include "app/model/summaries/host_summaries.hpp"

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
    snapshot.canRefreshNearbyReceivers = model_->canRefreshNearbyReceivers();
    snapshot.mediaSessionCount = mediaSessionCount(state);
    for (const auto& node : controlCenterNodes(state)) {
        snapshot.controlCenterNodes.push_back(
            {node.id, node.name, node.sessionPhase, node.activeRoles, node.readyRoles});
    }
    snapshot.sessionModeChangeReceiverIDs = state.sessionModeChangeReceiverIDs;
    snapshot.usbDevices = state.usbDevices;
    snapshot.connectionPolicy = state.connectionPolicy;
    for (const auto& receiver : state.discoveredReceivers) {
        snapshot.discoveredReceivers.push_back(
            {receiver, model_->isEndpointBusy(receiver.endpoint)});
    }
    snapshot.isShowingPermissionSetup = state.isShowingPermissionSetup;
    snapshot.isEmergencyRecoveryRunning = state.isEmergencyRecoveryRunning;
    snapshot.readiness = model_->connectionReadinessReport();
    snapshot.isShowingCodeEntry = state.isShowingCodeEntry;
    snapshot.pairingCode = state.pairingCode;
    return snapshot;
}

void HostAppModelShell::setPairingCode(std::string code) {
    model_->setPairingCode(std::move(code));
}
void HostAppModelShell::submitPairingCode() {
    model_->submitPairingCode();
}
void HostAppModelShell::cancelPairing() {
    model_->cancelPairing();
}

void HostAppModelShell::start() {
    model_->start();
}

void HostAppModelShell::stop(std::function<void()> completion) {
    model_->stop(std::move(completion));
}

void HostAppModelShell::presentPermissionSetupIfNeeded() {
    model_->presentPermissionSetupIfNeeded();
}
void HostAppModelShell::refreshPermissions() {
    model_->refreshPermissions();
}
void HostAppModelShell::setHasPresentedPermissionSetupThisLaunch(bool presented) {
    model_->setHasPresentedPermissionSetupThisLaunch(presented);
}
void HostAppModelShell::setShowingPermissionSetup(bool showing) {
    model_->setShowingPermissionSetup(showing);
}
void HostAppModelShell::setStatusMessage(std::string message) {
    model_->setStatusMessage(std::move(message));
}
void HostAppModelShell::requestScreenCapturePermission() {
    model_->requestScreenCapturePermission();
}
void HostAppModelShell::requestAccessibilityPermission() {
    model_->requestAccessibilityPermission();
}
void HostAppModelShell::recoverCursorAndDisconnectAll() {
    model_->recoverCursorAndDisconnectAll();
}
std::string HostAppModelShell::proposedDiagnosticsFileName() const {
    return model_->proposedDiagnosticsFileName();
}
void HostAppModelShell::exportPrivacySafeDiagnostics(const std::string& path) {
    model_->exportPrivacySafeDiagnostics(path);
}
void HostAppModelShell::refreshReceivers() {
    model_->refreshReceivers();
}

void HostAppModelShell::setNewDeviceSessionPreset(DeviceSessionPreset preset) {
    model_->setNewDeviceSessionPreset(preset);
}

void HostAppModelShell::changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) {
    model_->changeSessionMode(receiver, preset);
}

void HostAppModelShell::disconnectReceiver(const DeviceID& receiver) {
    model_->disconnectReceiver(receiver);
}

void HostAppModelShell::connectUSBDevice(const USBMuxDevice& device, DeviceSessionPreset preset) {
    model_->connectUSBDevice(device, preset);
}

void HostAppModelShell::connectReceiver(const DiscoveredReceiver& receiver,
                                        DeviceSessionRoles roles) {
    model_->connectReceiver(receiver, roles);
}

}  // namespace quorvel
