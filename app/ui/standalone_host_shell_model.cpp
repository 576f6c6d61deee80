#include "app/ui/standalone_host_shell_model.hpp"

namespace quorvel {

StandaloneHostShellModel::StandaloneHostShellModel(MainActor& mainActor) : mainActor_(mainActor) {
    state_.statusMessage = "주변 기기를 찾는 중입니다.";
    state_.permissionGuidance = "권한 상태를 확인하는 중입니다.";
    state_.discoveryState = DiscoveryState::stopped();
}

HostShellSnapshot StandaloneHostShellModel::snapshot() const {
    auto snapshot = state_;
    snapshot.readiness = ConnectionReadinessDiagnostic::evaluate(ConnectionReadinessSnapshot::make(
        ConnectionReadinessTarget::display, false, false, false, false,
        LocalNetworkReadiness::unknown, allowsNetworkDiscovery(state_.connectionPolicy),
        allowsUSB(state_.connectionPolicy), 0, 0, 0, 0));
    return snapshot;
}

void StandaloneHostShellModel::start() {
    if (isRunning_) return;
    isRunning_ = true;
    ++startCount_;
    state_.discoveryState = DiscoveryState::waiting();
    publish();
}

void StandaloneHostShellModel::stop(std::function<void()> completion) {
    if (isRunning_) {
        isRunning_ = false;
        state_.discoveryState = DiscoveryState::stopped();
        publish();
    }
    mainActor_.post(std::move(completion));
}

void StandaloneHostShellModel::presentPermissionSetupIfNeeded() {
    // Nothing here needs a permission, so the assistant never shows by itself.
    hasPresentedPermissionSetupThisLaunch_ = true;
}

void StandaloneHostShellModel::refreshPermissions() {}

void StandaloneHostShellModel::setHasPresentedPermissionSetupThisLaunch(bool presented) {
    hasPresentedPermissionSetupThisLaunch_ = presented;
}

void StandaloneHostShellModel::setShowingPermissionSetup(bool showing) {
    state_.isShowingPermissionSetup = showing;
    publish();
}

void StandaloneHostShellModel::setStatusMessage(std::string message) {
    state_.statusMessage = std::move(message);
    publish();
}

void StandaloneHostShellModel::requestScreenCapturePermission() {}
void StandaloneHostShellModel::requestAccessibilityPermission() {}
void StandaloneHostShellModel::recoverCursorAndDisconnectAll() {}
void StandaloneHostShellModel::refreshReceivers() {}

void StandaloneHostShellModel::setNewDeviceSessionPreset(DeviceSessionPreset preset) {
    newDeviceSessionPreset_ = preset;
}

void StandaloneHostShellModel::changeSessionMode(const DeviceID&, DeviceSessionPreset) {}

void StandaloneHostShellModel::disconnectReceiver(const DeviceID&) {}

void StandaloneHostShellModel::connectUSBDevice(const USBMuxDevice&, DeviceSessionPreset) {}
void StandaloneHostShellModel::connectReceiver(const DiscoveredReceiver&, DeviceSessionRoles) {}

void StandaloneHostShellModel::publish() {
    if (onChange) onChange();
}

}  // namespace quorvel
