#include "app/model/wiring/permission_setup_wiring.hpp"

#include "app/model/discovery/receiver_discovery.hpp"

namespace quorvel {

bool HostAppModel::PermissionSetupWiring::isConnectionAttemptBusy() const {
    return model_.connection_->hasActivePairing() || model_.connection_->hasActiveResolution();
}

void HostAppModel::PermissionSetupWiring::refreshDiscovery() {
    model_.discovery_->refresh();
}

}  // namespace quorvel
