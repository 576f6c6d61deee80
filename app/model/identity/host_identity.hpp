#pragma once

#include <optional>
#include <string>

#include "core/pairing/device_identity.hpp"
#include "core/support/device_id.hpp"
#include "hostkit/secrets/secret_store.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

// Who the host is to receivers: its DeviceID, read from the settings or
// created once, and its long-term signing identity from the secret store.
// Both are loaded once, when this is made; main actor.
class HostIdentity {
public:
    HostIdentity(UserDefaults& defaults, SecretStore& secrets);
    HostIdentity(const HostIdentity&) = delete;
    HostIdentity& operator=(const HostIdentity&) = delete;

    const DeviceID& hostID() const { return hostID_; }
    const std::optional<DeviceIdentity>& signingIdentity() const { return signingIdentity_; }
    // Why the signing identity could not be loaded, for the status line.
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }

private:
    DeviceID hostID_;
    std::optional<DeviceIdentity> signingIdentity_;
    std::optional<std::string> errorMessage_;
};

}  // namespace quorvel
