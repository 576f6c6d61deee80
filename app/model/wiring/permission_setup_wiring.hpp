#pragma once

#include "app/model/host_app_model.hpp"
#include "app/model/readiness/permission_setup.hpp"

namespace quorvel {

// What the permission assistant asks of the connection road and discovery.
// Main actor only.
class HostAppModel::PermissionSetupWiring final : public PermissionSetup::Delegate {
public:
    explicit PermissionSetupWiring(HostAppModel& model) : model_(model) {}

    bool isConnectionAttemptBusy() const override;
    void refreshDiscovery() override;

private:
    HostAppModel& model_;
};

}  // namespace quorvel
