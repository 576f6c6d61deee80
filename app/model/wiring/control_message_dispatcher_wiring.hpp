#pragma once

#include "app/model/connection/control_message_dispatcher.hpp"
#include "app/model/host_app_model.hpp"

namespace quorvel {

// What the control-message dispatcher asks of the session modes and the
// reconnect bookkeeping. Main actor only.
class HostAppModel::ControlMessageDispatcherWiring final
    : public ControlMessageDispatcher::Delegate {
public:
    ControlMessageDispatcherWiring(HostAppModel& model, Parts& parts)
        : model_(model), parts_(parts) {}

    void handleRoleUpgradeResult(const DeviceSessionRoleUpgradeResult& result,
                                 const DeviceID& sender) override;
    void markRoleReady(const DeviceID& receiver, DeviceSessionRoles role) override;
    void suppressAutomaticReconnect(const DeviceID& receiver) override;

private:
    HostAppModel& model_;
    Parts& parts_;
};

}  // namespace quorvel
