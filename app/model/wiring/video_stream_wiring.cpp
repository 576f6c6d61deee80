/*
 * Carries the VideoStreamController's requests to the model's other parts. Connection records,
 * messages, cleanup and reconnect planning go to the connection part, while suppression goes to
 * the reconnect bookkeeping. Changes in the streams then fan out from here to the input grants,
 * the cursor pipeline, the head pointer and the display layouts. No state is kept in between.
 */
#include "app/model/wiring/video_stream_wiring.hpp"

#include <utility>

#include "app/model/host_app_model_parts.hpp"
#include "core/protocol/control_message.hpp"

namespace quorvel {

bool HostAppModel::VideoStreamWiring::isRunning() const {
    return model_.isRunning();
}

DeviceID HostAppModel::VideoStreamWiring::hostID() const {
    return parts_.identity_.hostID();
}

const std::map<DeviceID, PendingReceiver>& HostAppModel::VideoStreamWiring::pending() const {
    return parts_.connection_->pending();
}

// The edit runs through the connection part, which holds the records; its result is returned
// unchanged, so the caller has to look at it.
bool HostAppModel::VideoStreamWiring::updatePending(
    const DeviceID& receiver, const std::function<void(PendingReceiver&)>& edit) {
    return parts_.connection_->updatePending(receiver, edit);
}

// The message is taken by value and moved on, which spares a second copy of its contents.
void HostAppModel::VideoStreamWiring::send(const DeviceID& receiver, ControlMessage message) {
    parts_.connection_->sendToReceiver(receiver, std::move(message));
}

std::optional<ControlEndpoint> HostAppModel::VideoStreamWiring::remoteEndpoint(
    const DeviceID& receiver) const {
    return parts_.connection_->remoteEndpoint(receiver);
}

void HostAppModel::VideoStreamWiring::cleanupReceiver(const DeviceID& receiver,
                                                      const std::string& reason) {
    parts_.connection_->cleanupReceiver(receiver, reason, true);
}

// Schedules the retry through the connection part, with the notice that keeps the current status
// in place of a new one.
void HostAppModel::VideoStreamWiring::reconnectAfterBackoff(const DeviceID& receiver) {
    parts_.connection_->scheduleAutomaticReconnect(
        receiver, ConnectionController::ReconnectNotice::keepStatus);
}

void HostAppModel::VideoStreamWiring::suppressAutomaticReconnect(const DeviceID& receiver) {
    parts_.reconnect_.suppress(receiver);
}

void HostAppModel::VideoStreamWiring::planAutomaticConnections() {
    parts_.connection_->planAutomaticConnections();
}

// Goes through the model and not through a single part, unlike its neighbours here.
void HostAppModel::VideoStreamWiring::markRoleReady(const DeviceID& receiver,
                                                    DeviceSessionRoles role) {
    model_.markDeviceSessionRoleReady(receiver, role);
}

void HostAppModel::VideoStreamWiring::refreshRemoteInputGrants() {
    parts_.remoteInput_->refreshInputGrants();
}

void HostAppModel::VideoStreamWiring::refreshCurrentPointer() {
    parts_.cursorPipeline_->refreshCurrentPointer();
}

// Takes the display list as it was before the change, so the head pointer can compare it with the
// present one; the caller must save that list before updating.
void HostAppModel::VideoStreamWiring::displaysChanged(
    const std::vector<ConnectedDisplaySummary>& previous) {
    parts_.headPointer_.connectedDisplaysChanged(previous);
}

void HostAppModel::VideoStreamWiring::handleDisplayConfigurationChange(
    const DeviceID& receiver, const ReceiverDescriptor& descriptor) {
    parts_.displayLayouts_->handleDisplayConfigurationChange(receiver, descriptor);
}

}  // namespace quorvel
