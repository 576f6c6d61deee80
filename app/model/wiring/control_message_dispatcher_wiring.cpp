#include "app/model/wiring/control_message_dispatcher_wiring.hpp"

namespace quorvel {

void HostAppModel::ControlMessageDispatcherWiring::handleRoleUpgradeResult(
    const DeviceSessionRoleUpgradeResult& result, const DeviceID& sender) {
    model_.sessionModes_->handleDeviceSessionRoleUpgradeResult(result, sender);
}

void HostAppModel::ControlMessageDispatcherWiring::markRoleReady(const DeviceID& receiver,
                                                                 DeviceSessionRoles role) {
    model_.sessionModes_->markDeviceSessionRoleReady(receiver, role);
}

void HostAppModel::ControlMessageDispatcherWiring::suppressAutomaticReconnect(
    const DeviceID& receiver) {
    model_.reconnect_.suppress(receiver);
}

}  // namespace quorvel
