#include "app/model/wiring/qr_quick_connection_wiring.hpp"

namespace quorvel {

const std::optional<DeviceIdentity>& HostAppModel::QRQuickConnectionWiring::identity() const {
    return model_.identity_.signingIdentity();
}

std::optional<std::string> HostAppModel::QRQuickConnectionWiring::identityErrorMessage() const {
    return model_.identity_.errorMessage();
}

bool HostAppModel::QRQuickConnectionWiring::attemptInProgress() const {
    return model_.connection_->hasActivePairing() || model_.connection_->hasActiveResolution();
}

std::vector<DeviceSessionRoles> HostAppModel::QRQuickConnectionWiring::pendingRoles() const {
    std::vector<DeviceSessionRoles> roles;
    for (const auto& [id, record] : model_.connection_->pending()) {
        roles.push_back(record.connectionState.request().roles);
    }
    return roles;
}

DeviceSessionRoles HostAppModel::QRQuickConnectionWiring::requestedRoles() const {
    return model_.connection_->rememberedRoles().roles(model_.reconnect_.activeAttempt(),
                                                       model_.state().newDeviceSessionPreset);
}

bool HostAppModel::QRQuickConnectionWiring::ensurePrerequisites(DeviceSessionRoles requested) {
    return model_.connection_->ensureConnectionPrerequisites(requested);
}

void HostAppModel::QRQuickConnectionWiring::connect(const DiscoveredReceiver& receiver,
                                                    const QRPairingExpectation& expectation) {
    model_.connection_->connectReceiver(receiver, false, std::nullopt, true, expectation);
}

}  // namespace quorvel
