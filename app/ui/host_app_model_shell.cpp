/*
 * Puts one object between the user interface and the host model. Reading goes through two
 * snapshots, a shell one put together here field by field and a window one the model makes and
 * this code completes; nothing is cached, so each call asks the model again. Requests are handed
 * on to the model or to its layout, acoustic and window transfer controllers, and no rule is
 * applied to them here. Changes come back through the subscription made in the constructor, which
 * calls onChange without saying what changed, so a listener takes a new snapshot.
 */
#include "app/ui/host_app_model_shell.hpp"

#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/acoustic/left_right_speaker_test.hpp"
#include "app/model/acoustic/surround_group_pulse_flow.hpp"
#include "app/model/host_window_snapshot.hpp"
#include "app/model/layout/display_layout_controller.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "app/model/windows/window_transfer_controller.hpp"
#include "app/presenters/window/sound/speaker_assignment_rows.hpp"

namespace quorvel {

// The model must not be null: the constructor body already dereferences it. It reads model_
// because the parameter has been moved from by then.
HostAppModelShell::HostAppModelShell(std::shared_ptr<HostAppModel> model)
    : model_(std::move(model)) {
    // The callback captures this, so it must not run once the shell is gone or has moved to
    // another address. onChange is looked up at each change, so it may be set after construction,
    // and an empty one is skipped.
    subscription_ = model_->changes().subscribe([this] {
        if (onChange) onChange();
    });
}

// Mixes fields taken from the model's state with answers the model works out on request, such as
// canRefreshNearbyReceivers and the readiness report.
HostShellSnapshot HostAppModelShell::snapshot() const {
    const auto& state = model_->state();
    HostShellSnapshot snapshot;
    snapshot.statusMessage = state.statusMessage;
    snapshot.permissionGuidance = state.permissionGuidance;
    snapshot.discoveryState = state.discoveryState;
    snapshot.canRefreshNearbyReceivers = model_->canRefreshNearbyReceivers();
    snapshot.mediaSessionCount = mediaSessionCount(state);
    // Keeps five values of each node. They are given by position, so their order has to follow the
    // fields of the snapshot's element type.
    for (const auto& node : controlCenterNodes(state)) {
        snapshot.controlCenterNodes.push_back(
            {node.id, node.name, node.sessionPhase, node.activeRoles, node.readyRoles});
    }
    snapshot.sessionModeChangeReceiverIDs = state.sessionModeChangeReceiverIDs;
    snapshot.usbDevices = state.usbDevices;
    snapshot.connectionPolicy = state.connectionPolicy;
    // Each receiver is paired with whether its endpoint is busy at this moment, so the flag is as
    // old as the snapshot.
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

// The model's snapshot is completed with the speaker assignments before it is returned; a snapshot
// taken straight from the model has not been through this step.
HostWindowSnapshot HostAppModelShell::windowSnapshot() const {
    HostWindowSnapshot snapshot = model_->windowSnapshot();
    fillSpeakerAssignments(snapshot, *model_);
    return snapshot;
}

// The subscription exists since construction, so changes the model reports while starting already
// reach onChange, provided it is set by then.
void HostAppModelShell::start() {
    model_->start();
}
// The completion is handed over to the model; it is not called from here, so returning from this
// method does not mean that the stop has finished.
void HostAppModelShell::stop(std::function<void()> completion) {
    model_->stop(std::move(completion));
}
void HostAppModelShell::setPairingCode(std::string code) {
    model_->setPairingCode(std::move(code));
}
// Takes no code: the text has to be given through setPairingCode beforehand.
void HostAppModelShell::submitPairingCode() {
    model_->submitPairingCode();
}
void HostAppModelShell::cancelPairing() {
    model_->cancelPairing();
}
void HostAppModelShell::changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) {
    model_->changeSessionMode(receiver, preset);
}

void HostAppModelShell::presentPermissionSetupIfNeeded() {
    model_->presentPermissionSetupIfNeeded();
}
void HostAppModelShell::cancelQRInvitation() {
    model_->cancelQRInvitation();
}
void HostAppModelShell::refreshReceivers() {
    model_->refreshReceivers();
}
void HostAppModelShell::refreshPermissions() {
    model_->refreshPermissions();
}
void HostAppModelShell::createQRInvitation() {
    model_->createQRInvitation();
}
void HostAppModelShell::setAutomaticReconnectEnabled(bool enabled) {
    model_->setAutomaticReconnectEnabled(enabled);
}
void HostAppModelShell::setAutomaticReconnectWindow(TrustedReconnectWindow window) {
    model_->setAutomaticReconnectWindow(window);
}
void HostAppModelShell::setActiveConnectionTimeout(ActiveConnectionTimeout timeout) {
    model_->setActiveConnectionTimeout(timeout);
}
void HostAppModelShell::setConnectionPolicy(ConnectionPolicy policy) {
    model_->setConnectionPolicy(policy);
}
void HostAppModelShell::setNewDeviceSessionPreset(DeviceSessionPreset preset) {
    model_->setNewDeviceSessionPreset(preset);
}
void HostAppModelShell::setMultiReceiverBetaEnabled(bool enabled) {
    model_->setMultiReceiverBetaEnabled(enabled);
}
void HostAppModelShell::setPlacement(DisplayEdge edge) {
    model_->setPlacement(edge);
}
void HostAppModelShell::setDefaultQualityProfile(StreamQualityProfile profile) {
    model_->setDefaultQualityProfile(profile);
}
void HostAppModelShell::setTouchInputEnabled(bool enabled) {
    model_->setTouchInputEnabled(enabled);
}
void HostAppModelShell::setAccessoryInputEnabled(bool enabled) {
    model_->setAccessoryInputEnabled(enabled);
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
// The result is the model's own, passed back unchanged, as in the two other methods that open
// something.
bool HostAppModelShell::openPrivacySettings(const std::string& pane,
                                            const std::string& failureText) {
    return model_->openPrivacySettings(pane, failureText);
}
void HostAppModelShell::refreshPermissionStatus() {
    model_->refreshPermissionStatus();
}

void HostAppModelShell::continuePermissionSetup() {
    model_->continuePermissionSetup();
}

void HostAppModelShell::performConnectionRecoveryAction(ConnectionRecoveryAction action) {
    model_->performConnectionRecoveryAction(action);
}

bool HostAppModelShell::openApplicationsFolder() {
    return model_->openApplicationsFolder();
}

bool HostAppModelShell::openKeychainAccess() {
    return model_->openKeychainAccess();
}
// Only the record's deviceID reaches the model, so a name that has changed since the record was
// shown makes no difference to the request.
void HostAppModelShell::removeTrustedDevice(const TrustedPeerRecord& record) {
    model_->removeTrustedDevice(record.deviceID);
}
void HostAppModelShell::resetTrustedDevices() {
    model_->resetAllTrustedDevices();
}
std::string HostAppModelShell::proposedDiagnosticsFileName() const {
    return model_->proposedDiagnosticsFileName();
}
// Uses the path as the caller gives it; the proposed file name is not added to it here.
void HostAppModelShell::exportPrivacySafeDiagnostics(const std::string& path) {
    model_->exportPrivacySafeDiagnostics(path);
}
void HostAppModelShell::recoverCursorAndDisconnectAll() {
    model_->recoverCursorAndDisconnectAll();
}
void HostAppModelShell::connectReceiver(const DiscoveredReceiver& receiver,
                                        DeviceSessionRoles roles) {
    model_->connectReceiver(receiver, roles);
}
// A cable device is connected with a preset, whereas connectReceiver takes the roles themselves.
void HostAppModelShell::connectUSBDevice(const USBMuxDevice& device, DeviceSessionPreset preset) {
    model_->connectUSBDevice(device, preset);
}
void HostAppModelShell::setManualAddress(std::string text) {
    model_->setManualAddress(std::move(text));
}
// Like submitPairingCode, this carries no text; the address has to be set through setManualAddress
// first.
void HostAppModelShell::connectManualAddress() {
    model_->connectManualAddress();
}
void HostAppModelShell::stopProgramAudio(const std::string& reason) {
    model_->stopProgramAudio(reason);
}
void HostAppModelShell::disconnectReceiver(const DeviceID& receiver) {
    model_->disconnectReceiver(receiver);
}
void HostAppModelShell::applyAutomaticReconnectChoice(TrustedReconnectWindow window,
                                                      const std::optional<std::string>& peerName) {
    model_->applyAutomaticReconnectChoice(window, peerName);
}
void HostAppModelShell::declineAutomaticReconnect() {
    model_->declineAutomaticReconnect();
}

// Display settings go to the layout controller, not to the model itself; panel brightness, quality
// cap and appearance reset below take the same way.
void HostAppModelShell::changePresentationMode(const DeviceID& display,
                                               DisplayPresentationMode mode) {
    model_->displayLayouts().changePresentationMode(display, mode);
}

// The three acoustic confirmations, as the user starts them: the plan is
// the one the model makes itself.
void HostAppModelShell::startSpeakerIdentificationTest() {
    model_->acousticFlows().speakerTest().start(ReceiverSpeakerTestAuthorization::userInitiated,
                                                std::nullopt);
}
// No placement is passed, so the speaker test has to hold the confirmed one itself.
void HostAppModelShell::applyConfirmedSpeakerPlacementToDisplays() {
    model_->acousticFlows().speakerTest().applyConfirmedSpeakerDisplayPlacement();
}
void HostAppModelShell::startSurroundGroupPulse() {
    model_->acousticFlows().surroundGroupPulse().start(
        ReceiverSpeakerTestAuthorization::userInitiated);
}

// The device sections of the window and the control center.
void HostAppModelShell::moveCursorToDisplay(const DeviceID& display) {
    model_->moveCursorToDisplay(display);
}
void HostAppModelShell::returnCursorToMainDisplay() {
    model_->returnCursorToMainDisplay();
}
void HostAppModelShell::pullFocusedWindow(const DeviceID& display) {
    model_->pullFocusedWindow(display);
}
// Handled by the window transfer controller, while pullFocusedWindow above goes to the model
// directly.
void HostAppModelShell::transferFocusedWindow(const WindowTransferRequest& request) {
    model_->windowTransfer().transferFocusedWindow(request);
}
// An absent brightness is passed on as absent and must not be replaced by 0: it means that the
// iPad keeps its own brightness.
void HostAppModelShell::setDisplayPanelBrightness(std::optional<double> brightness,
                                                  const DeviceID& display) {
    model_->displayLayouts().setDisplayPanelBrightness(brightness, display);
}
void HostAppModelShell::setQualityCap(StreamQualityProfile profile, const DeviceID& display) {
    model_->displayLayouts().setQualityCap(profile, display);
}
void HostAppModelShell::resetDisplayAppearance(const DeviceID& display) {
    model_->displayLayouts().resetDisplayAppearance(display);
}
void HostAppModelShell::requestSpeakerRoleUpgrade(const DeviceID& receiver) {
    model_->requestSpeakerRoleUpgrade(receiver);
}
void HostAppModelShell::retrySpeakerRolePreparation(const DeviceID& receiver) {
    model_->retrySpeakerRolePreparation(receiver);
}
// The model knows this request as reconnecting the remote input.
void HostAppModelShell::reissueRemoteInputGrants() {
    model_->reconnectRemoteInput();
}
// Names no display, because the model's call covers the windows of all receiver displays at once.
void HostAppModelShell::recallSecondaryDisplayWindows() {
    model_->recallAllWindowsFromReceiverDisplays();
}
void HostAppModelShell::allowAutomaticReconnect(const DeviceID& receiver) {
    model_->allowAutomaticReconnect(receiver);
}
void HostAppModelShell::setHeadPointerFocusEnabled(bool enabled) {
    model_->setHeadPointerFocusEnabled(enabled);
}
void HostAppModelShell::registerHeadPointerDirection(const DeviceID& screen) {
    model_->registerHeadPointerDirection(screen);
}
void HostAppModelShell::resetHeadPointerRegistrations() {
    model_->resetHeadPointerRegistrations();
}

}  // namespace quorvel
