#include "app/model/wiring/video_stream_wiring.hpp"

#include <utility>

#include "core/protocol/control_message.hpp"

namespace quorvel {

bool HostAppModel::VideoStreamWiring::isRunning() const {
    return model_.isRunning();
}

DeviceID HostAppModel::VideoStreamWiring::hostID() const {
    return model_.identity_.hostID();
}

const std::map<DeviceID, PendingReceiver>& HostAppModel::VideoStreamWiring::pending() const {
    return model_.connection_->pending();
}

bool HostAppModel::VideoStreamWiring::updatePending(
    const DeviceID& receiver, const std::function<void(PendingReceiver&)>& edit) {
    return model_.connection_->updatePending(receiver, edit);
}

void HostAppModel::VideoStreamWiring::send(const DeviceID& receiver, ControlMessage message) {
    model_.connection_->sendToReceiver(receiver, std::move(message));
}

std::optional<ControlEndpoint> HostAppModel::VideoStreamWiring::remoteEndpoint(
    const DeviceID& receiver) const {
    return model_.connection_->remoteEndpoint(receiver);
}

void HostAppModel::VideoStreamWiring::cleanupReceiver(const DeviceID& receiver,
                                                      const std::string& reason) {
    model_.connection_->cleanupReceiver(receiver, reason, true);
}

void HostAppModel::VideoStreamWiring::reconnectAfterBackoff(const DeviceID& receiver) {
    model_.connection_->scheduleAutomaticReconnect(
        receiver, ConnectionController::ReconnectNotice::keepStatus);
}

void HostAppModel::VideoStreamWiring::suppressAutomaticReconnect(const DeviceID& receiver) {
    model_.reconnect_.suppress(receiver);
}

void HostAppModel::VideoStreamWiring::planAutomaticConnections() {
    model_.connection_->planAutomaticConnections();
}

void HostAppModel::VideoStreamWiring::markRoleReady(const DeviceID& receiver,
                                                    DeviceSessionRoles role) {
    model_.markDeviceSessionRoleReady(receiver, role);
}

void HostAppModel::VideoStreamWiring::refreshRemoteInputGrants() {
    model_.remoteInput_->refreshInputGrants();
}

void HostAppModel::VideoStreamWiring::refreshCurrentPointer() {
    model_.cursorPipeline_->refreshCurrentPointer();
}

void HostAppModel::VideoStreamWiring::displaysChanged(
    const std::vector<ConnectedDisplaySummary>& previous) {
    model_.headPointer_.connectedDisplaysChanged(previous);
}

void HostAppModel::VideoStreamWiring::handleDisplayConfigurationChange(
    const DeviceID& receiver, const ReceiverDescriptor& descriptor) {
    model_.displayLayouts_->handleDisplayConfigurationChange(receiver, descriptor);
}

}  // namespace quorvel
