#pragma once

#include <string>
#include <vector>

#include "app/model/host_app_model.hpp"
#include "app/model/reconnect/active_connection_timeouts.hpp"
#include "app/model/reconnect/automatic_reconnect_preferences.hpp"

namespace quorvel {

// What the automatic reconnection's two small parts ask of the model: the
// active-connection timers and the user's reconnect preferences reach the
// connection road, the reconnect bookkeeping, the settings and discovery.
// Main actor only.
class HostAppModel::ReconnectWiring final : public ActiveConnectionTimeouts::Delegate,
                                            public AutomaticReconnectPreferences::Delegate {
public:
    ReconnectWiring(HostAppModel& model, Parts& parts) : model_(model), parts_(parts) {}

    // The active-connection timers.
    std::vector<DeviceID> admittedReceivers() const override;
    bool isAdmitted(const DeviceID& receiver) const override;
    void suppressAutomaticReconnect(const DeviceID& receiver) override;
    void cleanupReceiver(const DeviceID& receiver, const std::string& reason) override;

    // The preferences.
    void setAutomaticReconnectEnabled(bool enabled) override;
    void setAutomaticReconnectWindow(TrustedReconnectWindow window) override;
    void cancelActiveAutomaticReconnectAttempt() override;
    void planAutomaticConnections() override;
    void refreshDiscovery() override;

private:
    HostAppModel& model_;
    Parts& parts_;
};

}  // namespace quorvel
