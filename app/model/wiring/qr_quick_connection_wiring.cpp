/*
 * Answers the QR invitation's questions from the model's parts and starts its connection. The
 * identity part supplies the signing identity or the error text, and the connection part supplies
 * pending records, prerequisites and the connect call. Nothing is cached here, so an answer holds
 * only until those parts change.
 */
#include "app/model/wiring/qr_quick_connection_wiring.hpp"

#include "app/model/host_app_model_parts.hpp"

namespace quorvel {

const std::optional<DeviceIdentity>& HostAppModel::QRQuickConnectionWiring::identity() const {
    return parts_.identity_.signingIdentity();
}

std::optional<std::string> HostAppModel::QRQuickConnectionWiring::identityErrorMessage() const {
    return parts_.identity_.errorMessage();
}

// Either a pairing or a resolution still under way counts, so a caller sees the road as busy in
// both phases.
bool HostAppModel::QRQuickConnectionWiring::attemptInProgress() const {
    return parts_.connection_->hasActivePairing() || parts_.connection_->hasActiveResolution();
}

// Gives one entry per pending record, in the map's order. Duplicates are kept, and the list is
// empty when nothing is pending.
std::vector<DeviceSessionRoles> HostAppModel::QRQuickConnectionWiring::pendingRoles() const {
    std::vector<DeviceSessionRoles> roles;
    for (const auto& [id, record] : parts_.connection_->pending()) {
        roles.push_back(record.connectionState.request().roles);
    }
    return roles;
}

DeviceSessionRoles HostAppModel::QRQuickConnectionWiring::requestedRoles() const {
    return parts_.connection_->rememberedRoles().roles(parts_.reconnect_.activeAttempt(),
                                                       model_.state().newDeviceSessionPreset);
}

bool HostAppModel::QRQuickConnectionWiring::ensurePrerequisites(DeviceSessionRoles requested) {
    return parts_.connection_->ensureConnectionPrerequisites(requested);
}

void HostAppModel::QRQuickConnectionWiring::connect(const DiscoveredReceiver& receiver,
                                                    const QRPairingExpectation& expectation) {
    parts_.connection_->connectReceiver(receiver, false, std::nullopt, true, expectation);
}

}  // namespace quorvel
