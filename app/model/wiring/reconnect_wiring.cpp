#include "app/model/wiring/reconnect_wiring.hpp"

#include "app/model/discovery/receiver_discovery.hpp"

namespace quorvel {

std::vector<DeviceID> HostAppModel::ReconnectWiring::admittedReceivers() const {
    std::vector<DeviceID> admitted;
    for (const auto& [id, record] : model_.connection_->pending()) admitted.push_back(id);
    return admitted;
}

bool HostAppModel::ReconnectWiring::isAdmitted(const DeviceID& receiver) const {
    return model_.connection_->pending().contains(receiver);
}

void HostAppModel::ReconnectWiring::suppressAutomaticReconnect(const DeviceID& receiver) {
    model_.reconnect_.suppress(receiver);
}

void HostAppModel::ReconnectWiring::cleanupReceiver(const DeviceID& receiver,
                                                    const std::string& reason) {
    model_.connection_->cleanupReceiver(receiver, reason, true);
}

void HostAppModel::ReconnectWiring::setAutomaticReconnectEnabled(bool enabled) {
    model_.setAutomaticReconnectEnabled(enabled);
}

void HostAppModel::ReconnectWiring::setAutomaticReconnectWindow(TrustedReconnectWindow window) {
    model_.setAutomaticReconnectWindow(window);
}

void HostAppModel::ReconnectWiring::cancelActiveAutomaticReconnectAttempt() {
    model_.connection_->cancelActiveAutomaticReconnectAttempt();
}

void HostAppModel::ReconnectWiring::planAutomaticConnections() {
    model_.connection_->planAutomaticConnections();
}

void HostAppModel::ReconnectWiring::refreshDiscovery() {
    model_.discovery_->refresh();
}

}  // namespace quorvel
