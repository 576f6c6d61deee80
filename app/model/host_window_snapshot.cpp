#include "app/model/host_window_snapshot.hpp"

#include "app/model/host_app_model.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "hostkit/display/virtual_display_runtime.hpp"

namespace quorvel {

HostWindowSnapshot HostAppModel::windowSnapshot() const {
    const HostPublishedState& published = state();
    HostWindowSnapshot snapshot;
    snapshot.state = published;
    snapshot.readiness = connectionReadinessReport();
    snapshot.permissionSetupStep = currentPermissionSetupStep();
    snapshot.controlCenterNodes = controlCenterNodes(published);
    snapshot.isConnectionSetupComplete = isConnectionSetupComplete();
    snapshot.canRefreshNearbyReceivers = canRefreshNearbyReceivers();
    snapshot.mediaSessionCount = mediaSessionCount(published);
    snapshot.receiverLimitSummary = receiverLimitSummary(published);
    snapshot.nearbyReceivers.reserve(published.discoveredReceivers.size());
    for (const auto& receiver : published.discoveredReceivers) {
        snapshot.nearbyReceivers.push_back({receiver, isEndpointBusy(receiver.endpoint),
                                            isAutomaticReconnectSuppressed(receiver)});
    }
    snapshot.hasActivePairing = hasActivePairing();
    snapshot.runtimeCompatibilityCode = runtimeCompatibilityCode();
    snapshot.runtimeCompatibilityMessage =
        virtualDisplayCompatibilityMessage(snapshot.runtimeCompatibilityCode);
    snapshot.roomCorrectionStatusText = roomCorrectionStatusText(published);
    snapshot.deviceControls = deviceControlsSnapshot();
    snapshot.audio = windowAudioSnapshot();
    return snapshot;
}

}  // namespace quorvel
