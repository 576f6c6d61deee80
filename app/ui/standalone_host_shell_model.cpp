/*
 * Holds the shell's state in plain members and answers each snapshot call with a fresh copy, so a
 * caller never sees a later change through an old snapshot. Calls that change what is on show
 * write their member first and then go through publish(), which tells the listener to read again.
 * The preset and the presented flag are stored without a notice.
 */
#include "app/ui/standalone_host_shell_model.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

StandaloneHostShellModel::StandaloneHostShellModel(MainActor& mainActor) : mainActor_(mainActor) {
    state_.statusMessage = "주변 기기를 찾는 중입니다.";
    state_.permissionGuidance = "권한 상태를 확인하는 중입니다.";
    state_.discoveryState = DiscoveryState::stopped();
}

// Only the two policy arguments come from the state; the flags, the counts and the network state
// are fixed at false, zero and unknown.
ConnectionReadinessReport StandaloneHostShellModel::readiness() const {
    return ConnectionReadinessDiagnostic::evaluate(ConnectionReadinessSnapshot::make(
        ConnectionReadinessTarget::display, false, false, false, false,
        LocalNetworkReadiness::unknown, allowsNetworkDiscovery(state_.connectionPolicy),
        allowsUSB(state_.connectionPolicy), 0, 0, 0, 0));
}

// The readiness kept inside state_ is never filled, so it is worked out on the copy for each call.
HostShellSnapshot StandaloneHostShellModel::snapshot() const {
    auto snapshot = state_;
    snapshot.readiness = readiness();
    return snapshot;
}

HostWindowSnapshot StandaloneHostShellModel::windowSnapshot() const {
    HostWindowSnapshot snapshot;
    auto& s = snapshot.state;
    s.statusMessage = state_.statusMessage;
    s.permissionGuidance = state_.permissionGuidance;
    s.discoveryState = state_.discoveryState;
    s.isRunning = isRunning_;
    s.connectionPolicy = state_.connectionPolicy;
    s.newDeviceSessionPreset = newDeviceSessionPreset_;
    s.isShowingPermissionSetup = state_.isShowingPermissionSetup;
    s.isEmergencyRecoveryRunning = state_.isEmergencyRecoveryRunning;
    s.hasPresentedPermissionSetupThisLaunch = hasPresentedPermissionSetupThisLaunch_;
    s.manualAddress = manualAddress_;
    snapshot.readiness = readiness();
    return snapshot;
}

// A repeated start changes nothing and notifies nobody, so startCount_ counts real transitions:
// start, start, stop, start leaves it at 2.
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
    // Posted even when the model was already stopped, so a caller that waits for the completion
    // still gets it, and gets it after the notice above.
    mainActor_.post(std::move(completion));
}

void StandaloneHostShellModel::presentPermissionSetupIfNeeded() {
    // Nothing here needs a permission, so the assistant never shows by itself.
    hasPresentedPermissionSetupThisLaunch_ = true;
}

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

// No publish() here: the new preset shows in the next windowSnapshot() that is taken for another
// reason.
void StandaloneHostShellModel::setNewDeviceSessionPreset(DeviceSessionPreset preset) {
    newDeviceSessionPreset_ = preset;
}

void StandaloneHostShellModel::setManualAddress(std::string text) {
    manualAddress_ = std::move(text);
    publish();
}

// Runs the listener inside the setter's own call, and does nothing while none is set.
void StandaloneHostShellModel::publish() {
    if (onChange) onChange();
}

}  // namespace quorvel
