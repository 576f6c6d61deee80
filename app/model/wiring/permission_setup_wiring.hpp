#pragma once

#include "app/model/host_app_model.hpp"
#include "app/model/readiness/permission_setup.hpp"

namespace quorvel {

// What the permission assistant asks of the connection road and discovery.
// Main actor only.
class HostAppModel::PermissionSetupWiring final : public PermissionSetup::Delegate {
public:
    PermissionSetupWiring(HostAppModel& model, Parts& parts) : model_(model), parts_(parts) {}

    bool isConnectionAttemptBusy() const override;
    void refreshDiscovery() override;

private:
    HostAppModel& model_;
    Parts& parts_;
};

}  // namespace quorvel
