#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/model/connection/connection_controller.hpp"
#include "app/model/host_app_model.hpp"

namespace quorvel {

// What the connection road asks of the rest of the model: the host's
// identity, the permissions, discovery, and the controllers a receiver's
// admission and end reach. Main actor only.
class HostAppModel::ConnectionWiring final : public ConnectionController::Delegate {
public:
    ConnectionWiring(HostAppModel& model, Parts& parts) : model_(model), parts_(parts) {}

    const std::optional<DeviceIdentity>& identity() const override;
    DeviceID hostID() const override;
    bool displayPrerequisitesMet() override;
    bool startPermissionSetup() override;
    void updatePermissionGuidance() override;
    void openLocalNetworkSettingsOnce() override;
    void refreshDiscovery() override;
    void offerAutomaticReconnectPreference(const std::string& peerName) override;
    void armActiveConnectionTimeout(const DeviceID& receiver) override;
    void handleControlMessage(const ControlMessage& message, const DeviceID& sender,
                              std::uint64_t receivedAtNanoseconds) override;
    void receiverEnded(const DeviceID& receiver, bool byUser) override;
    void receiverRemoved(const DeviceID& receiver) override;
    void rearrangeAfterCleanup() override;
    void forgetConfirmedSpeakerPlan(const std::optional<DeviceID>& receiver) override;

private:
    HostAppModel& model_;
    Parts& parts_;
};

}  // namespace quorvel
