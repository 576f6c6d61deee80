/*
 * Forwards what the active-connection timers and the reconnect preferences ask to the part that
 * can do it. Pending records stand for admitted receivers, suppression goes to the reconnect
 * bookkeeping, and cleanup and planning go to the connection part. The two preference setters go
 * through the model itself.
 */
#include "app/model/wiring/reconnect_wiring.hpp"

#include "app/model/discovery/receiver_discovery.hpp"
#include "app/model/host_app_model_parts.hpp"

namespace quorvel {

std::vector<DeviceID> HostAppModel::ReconnectWiring::admittedReceivers() const {
    // The IDs are copied out, so the caller can clean up receivers while walking the list without
    // disturbing the map it came from.
    std::vector<DeviceID> admitted;
    for (const auto& [id, record] : parts_.connection_->pending()) admitted.push_back(id);
    return admitted;
}

bool HostAppModel::ReconnectWiring::isAdmitted(const DeviceID& receiver) const {
    return parts_.connection_->pending().contains(receiver);
}

// Only marks the receiver in the reconnect bookkeeping; ending its connection takes a separate
// cleanupReceiver call.
void HostAppModel::ReconnectWiring::suppressAutomaticReconnect(const DeviceID& receiver) {
    parts_.reconnect_.suppress(receiver);
}

void HostAppModel::ReconnectWiring::cleanupReceiver(const DeviceID& receiver,
                                                    const std::string& reason) {
    parts_.connection_->cleanupReceiver(receiver, reason, true);
}

void HostAppModel::ReconnectWiring::setAutomaticReconnectEnabled(bool enabled) {
    model_.setAutomaticReconnectEnabled(enabled);
}

void HostAppModel::ReconnectWiring::setAutomaticReconnectWindow(TrustedReconnectWindow window) {
    model_.setAutomaticReconnectWindow(window);
}

void HostAppModel::ReconnectWiring::cancelActiveAutomaticReconnectAttempt() {
    parts_.connection_->cancelActiveAutomaticReconnectAttempt();
}

void HostAppModel::ReconnectWiring::planAutomaticConnections() {
    parts_.connection_->planAutomaticConnections();
}

void HostAppModel::ReconnectWiring::refreshDiscovery() {
    parts_.discovery_->refresh();
}

}  // namespace quorvel
