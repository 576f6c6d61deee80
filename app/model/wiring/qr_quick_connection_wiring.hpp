/*
 * Declares the bridge from QRQuickConnection to the host model, so that identity checks, role
 * questions, prerequisites and the final connect call go through one delegate object.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/model/connection/qr_quick_connection.hpp"
#include "app/model/host_app_model.hpp"

namespace quorvel {

// What the QR invitation asks of the host's identity and the connection
// road. Main actor only.
class HostAppModel::QRQuickConnectionWiring final : public QRQuickConnection::Delegate {
public:
    QRQuickConnectionWiring(HostAppModel& model, Parts& parts) : model_(model), parts_(parts) {}

    const std::optional<DeviceIdentity>& identity() const override;
    std::optional<std::string> identityErrorMessage() const override;
    bool attemptInProgress() const override;
    std::vector<DeviceSessionRoles> pendingRoles() const override;
    DeviceSessionRoles requestedRoles() const override;
    bool ensurePrerequisites(DeviceSessionRoles requested) override;
    void connect(const DiscoveredReceiver& receiver,
                 const QRPairingExpectation& expectation) override;

private:
    // Held by reference and not owned: this object must be gone before the model or its parts are,
    // or its calls would reach destroyed objects.
    HostAppModel& model_;
    Parts& parts_;
};

}  // namespace quorvel
