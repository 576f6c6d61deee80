/*
 * Hands role results and role readiness from the message dispatcher to the session modes, and
 * reconnect suppression to the reconnect bookkeeping; sessionModes_ is used without a check, so it
 * must exist before such messages are dispatched.
 */
#include "app/model/wiring/control_message_dispatcher_wiring.hpp"

#include "app/model/host_app_model_parts.hpp"

namespace quorvel {

void HostAppModel::ControlMessageDispatcherWiring::handleRoleUpgradeResult(
    const DeviceSessionRoleUpgradeResult& result, const DeviceID& sender) {
    parts_.sessionModes_->handleDeviceSessionRoleUpgradeResult(result, sender);
}

void HostAppModel::ControlMessageDispatcherWiring::markRoleReady(const DeviceID& receiver,
                                                                 DeviceSessionRoles role) {
    parts_.sessionModes_->markDeviceSessionRoleReady(receiver, role);
}

void HostAppModel::ControlMessageDispatcherWiring::suppressAutomaticReconnect(
    const DeviceID& receiver) {
    parts_.reconnect_.suppress(receiver);
}

}  // namespace quorvel
