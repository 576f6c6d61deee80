/*
 * Tells permission setup whether a pairing or a resolution is under way, and passes its refresh
 * requests to discovery.
 */
#include "app/model/wiring/permission_setup_wiring.hpp"

#include "app/model/discovery/receiver_discovery.hpp"
#include "app/model/host_app_model_parts.hpp"

namespace quorvel {

bool HostAppModel::PermissionSetupWiring::isConnectionAttemptBusy() const {
    return parts_.connection_->hasActivePairing() || parts_.connection_->hasActiveResolution();
}

void HostAppModel::PermissionSetupWiring::refreshDiscovery() {
    parts_.discovery_->refresh();
}

}  // namespace quorvel
