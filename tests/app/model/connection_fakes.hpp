#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/model/connection/connection_controller.hpp"
#include "app/model/connection/control_message_dispatcher.hpp"

namespace quorvel::testing {

// The connection road's delegate as a model with nothing wired answers: no
// host identity, a nil host id, the prerequisites met, no permission step
// taken, and nothing else done. A test overrides what it watches.
class FakeConnectionDelegate : public ConnectionController::Delegate {
public:
    const std::optional<DeviceIdentity>& identity() const override { return noIdentity_; }
    DeviceID hostID() const override { return DeviceID{}; }
    bool displayPrerequisitesMet() override { return true; }
    bool startPermissionSetup() override { return false; }
    void updatePermissionGuidance() override {}
    void openLocalNetworkSettingsOnce() override {}
    void refreshDiscovery() override {}
    void offerAutomaticReconnectPreference(const std::string&) override {}
    void armActiveConnectionTimeout(const DeviceID&) override {}
    void handleControlMessage(const ControlMessage&, const DeviceID&, std::uint64_t) override {}
    void receiverEnded(const DeviceID&, bool) override {}
    void receiverRemoved(const DeviceID&) override {}
    void rearrangeAfterCleanup() override {}
    void forgetConfirmedSpeakerPlan(const std::optional<DeviceID>&) override {}

private:
    std::optional<DeviceIdentity> noIdentity_;
};

// The dispatcher's delegate with nothing wired: role upgrades, readiness
// marks and reconnect pauses go nowhere.
class FakeDispatcherDelegate : public ControlMessageDispatcher::Delegate {
public:
    void handleRoleUpgradeResult(const DeviceSessionRoleUpgradeResult&, const DeviceID&) override {}
    void markRoleReady(const DeviceID&, DeviceSessionRoles) override {}
    void suppressAutomaticReconnect(const DeviceID&) override {}
};

}  // namespace quorvel::testing
