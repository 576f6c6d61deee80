/*
 * Passes the connection controller's requests on to identity, readiness, permission setup,
 * discovery, timeouts and the controllers that follow a receiver. Parts are looked up when a call
 * arrives, not at construction. A receiver's departure is spread over two callbacks: receiverEnded
 * lets windows, session modes, calibration and acoustics wind down, and receiverRemoved tells the
 * dispatcher, audio, input, cursor and layout controllers to drop it.
 */
#include "app/model/wiring/connection_wiring.hpp"

#include <algorithm>

#include "app/model/discovery/receiver_discovery.hpp"
#include "app/model/host_app_model_parts.hpp"

namespace quorvel {

const std::optional<DeviceIdentity>& HostAppModel::ConnectionWiring::identity() const {
    return parts_.identity_.signingIdentity();
}

DeviceID HostAppModel::ConnectionWiring::hostID() const {
    return parts_.identity_.hostID();
}

// The refresh comes first so that the screen capture flag is read after it and not from an earlier
// check. Both conditions must hold: code 0 with capture authorized gives true, while a non-zero
// code gives false whatever the permission.
bool HostAppModel::ConnectionWiring::displayPrerequisitesMet() {
    parts_.readiness_.refreshPermissions();
    return parts_.services_.displays.runtimeCompatibilityCode() == 0 &&
           model_.state().screenCaptureAuthorized;
}

// False means that nothing was started. With a non-zero compatibility code,
// displayPrerequisitesMet would stay false even after the permissions were granted.
bool HostAppModel::ConnectionWiring::startPermissionSetup() {
    if (parts_.services_.displays.runtimeCompatibilityCode() != 0) return false;
    parts_.permissionSetup_->continuePermissionSetup();
    return true;
}

void HostAppModel::ConnectionWiring::updatePermissionGuidance() {
    parts_.readiness_.updatePermissionGuidance();
}

void HostAppModel::ConnectionWiring::openLocalNetworkSettingsOnce() {
    parts_.permissionSetup_->openLocalNetworkSettingsOnce();
}

void HostAppModel::ConnectionWiring::refreshDiscovery() {
    parts_.discovery_->refresh();
}

void HostAppModel::ConnectionWiring::offerAutomaticReconnectPreference(
    const std::string& peerName) {
    parts_.preferences_.offerPreference(peerName);
}

void HostAppModel::ConnectionWiring::armActiveConnectionTimeout(const DeviceID& receiver) {
    parts_.timeouts_.arm(receiver);
}

// Messages are dispatched only after admission, long after the dispatcher
// was made.
void HostAppModel::ConnectionWiring::handleControlMessage(const ControlMessage& message,
                                                          const DeviceID& sender,
                                                          std::uint64_t receivedAtNanoseconds) {
    parts_.dispatcher_->handleControlMessage(message, sender, receivedAtNanoseconds);
}

void HostAppModel::ConnectionWiring::receiverEnded(const DeviceID& receiver, bool byUser) {
    // While its display still exists, its windows go home.
    if (parts_.windows_) parts_.windows_->recallWindowsFromDisplay(receiver);
    if (parts_.sessionModes_) parts_.sessionModes_->receiverEnded(receiver, byUser);
    // A disconnect by the user gives calibration two calls, this one and then receiverCleanedUp;
    // any other end gives it the second alone.
    if (byUser) parts_.calibration_->receiverDisconnectedByUser(receiver);
    parts_.calibration_->receiverCleanedUp(receiver);
    parts_.acoustics_->receiverEnded(receiver, byUser);
}

// Each controller is checked on its own, so a receiver can be removed while some of them do not
// exist, and the others still hear of it.
void HostAppModel::ConnectionWiring::receiverRemoved(const DeviceID& receiver) {
    if (parts_.dispatcher_) parts_.dispatcher_->receiverEnded(receiver);
    if (parts_.programAudioController_) parts_.programAudioController_->receiverRemoved(receiver);
    if (parts_.remoteInput_) parts_.remoteInput_->receiverRemoved(receiver);
    if (parts_.cursorChannels_) parts_.cursorChannels_->receiverRemoved(receiver);
    if (parts_.displayLayouts_) parts_.displayLayouts_->receiverRemoved(receiver);
}

// The generation is renewed before the refresh, so the new layout is worked out under the new
// generation and not the old one.
void HostAppModel::ConnectionWiring::rearrangeAfterCleanup() {
    parts_.displayLayouts_->renewCalibrationLayoutGeneration();
    parts_.displayLayouts_->refreshDisplayLayout(StreamLayoutRefresh{});
}

// Without a receiver the stored plan is cleared outright. With one, it is cleared only if an
// assignment names that device: a plan for A and B is dropped whole when A is forgotten, and kept
// when C is.
void HostAppModel::ConnectionWiring::forgetConfirmedSpeakerPlan(
    const std::optional<DeviceID>& receiver) {
    if (!parts_.sessionModes_) return;
    if (receiver) {
        const auto stored = parts_.sessionModes_->loadConfirmedSpeakerIdentificationPlan();
        // The missing plan is tested first because the search dereferences it. An empty assignment
        // list matches nobody, so such a plan is kept.
        if (!stored || std::none_of(stored->assignments.begin(), stored->assignments.end(),
                                    [&](const auto& a) { return a.deviceID == *receiver; })) {
            return;
        }
    }
    parts_.sessionModes_->clearConfirmedSpeakerIdentificationPlan();
}

}  // namespace quorvel
