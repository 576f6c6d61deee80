#include "app/model/wiring/connection_wiring.hpp"

#include <algorithm>

#include "app/model/discovery/receiver_discovery.hpp"

namespace quorvel {

const std::optional<DeviceIdentity>& HostAppModel::ConnectionWiring::identity() const {
    return model_.identity_.signingIdentity();
}

DeviceID HostAppModel::ConnectionWiring::hostID() const {
    return model_.identity_.hostID();
}

bool HostAppModel::ConnectionWiring::displayPrerequisitesMet() {
    model_.readiness_.refreshPermissions();
    return model_.services_.displays.runtimeCompatibilityCode() == 0 &&
           model_.state().screenCaptureAuthorized;
}

bool HostAppModel::ConnectionWiring::startPermissionSetup() {
    if (model_.services_.displays.runtimeCompatibilityCode() != 0) return false;
    model_.permissionSetup_->continuePermissionSetup();
    return true;
}

void HostAppModel::ConnectionWiring::updatePermissionGuidance() {
    model_.readiness_.updatePermissionGuidance();
}

void HostAppModel::ConnectionWiring::openLocalNetworkSettingsOnce() {
    model_.permissionSetup_->openLocalNetworkSettingsOnce();
}

void HostAppModel::ConnectionWiring::refreshDiscovery() {
    model_.discovery_->refresh();
}

void HostAppModel::ConnectionWiring::offerAutomaticReconnectPreference(
    const std::string& peerName) {
    model_.preferences_.offerPreference(peerName);
}

void HostAppModel::ConnectionWiring::armActiveConnectionTimeout(const DeviceID& receiver) {
    model_.timeouts_.arm(receiver);
}

// Messages are dispatched only after admission, long after the dispatcher
// was made.
void HostAppModel::ConnectionWiring::handleControlMessage(const ControlMessage& message,
                                                          const DeviceID& sender,
                                                          std::uint64_t receivedAtNanoseconds) {
    model_.dispatcher_->handleControlMessage(message, sender, receivedAtNanoseconds);
}

void HostAppModel::ConnectionWiring::receiverEnded(const DeviceID& receiver, bool byUser) {
    // While its display still exists, its windows go home.
    if (model_.windows_) model_.windows_->recallWindowsFromDisplay(receiver);
    if (model_.sessionModes_) model_.sessionModes_->receiverEnded(receiver, byUser);
    if (byUser) model_.calibration_->receiverDisconnectedByUser(receiver);
    model_.calibration_->receiverCleanedUp(receiver);
    model_.acoustics_->receiverEnded(receiver, byUser);
}

void HostAppModel::ConnectionWiring::receiverRemoved(const DeviceID& receiver) {
    if (model_.dispatcher_) model_.dispatcher_->receiverEnded(receiver);
    if (model_.programAudioController_) model_.programAudioController_->receiverRemoved(receiver);
    if (model_.remoteInput_) model_.remoteInput_->receiverRemoved(receiver);
    if (model_.cursorChannels_) model_.cursorChannels_->receiverRemoved(receiver);
    if (model_.displayLayouts_) model_.displayLayouts_->receiverRemoved(receiver);
}

void HostAppModel::ConnectionWiring::rearrangeAfterCleanup() {
    model_.displayLayouts_->renewCalibrationLayoutGeneration();
    model_.displayLayouts_->refreshDisplayLayout(StreamLayoutRefresh{});
}

void HostAppModel::ConnectionWiring::forgetConfirmedSpeakerPlan(
    const std::optional<DeviceID>& receiver) {
    if (!model_.sessionModes_) return;
    if (receiver) {
        const auto stored = model_.sessionModes_->loadConfirmedSpeakerIdentificationPlan();
        if (!stored || std::none_of(stored->assignments.begin(), stored->assignments.end(),
                                    [&](const auto& a) { return a.deviceID == *receiver; })) {
            return;
        }
    }
    model_.sessionModes_->clearConfirmedSpeakerIdentificationPlan();
}

}  // namespace quorvel
