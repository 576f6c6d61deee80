#include "app/model/identity/host_identity.hpp"

#include "app/model/settings/host_settings_keys.hpp"
#include "hostkit/secrets/keychain_identity_store.hpp"

namespace quorvel {
namespace {

// Text that parses as a UUID is the host's identifier; anything else is
// replaced at once, so the host then shows receivers a new identity.
DeviceID loadOrCreateDeviceID(UserDefaults& defaults) {
    if (auto stored = defaults.string(host_settings_keys::deviceID)) {
        if (auto uuid = Uuid::parse(*stored)) return DeviceID{*uuid};
    }
    DeviceID created{Uuid::random()};
    defaults.set(host_settings_keys::deviceID, created.rawValue.uuidString());
    return created;
}

}  // namespace

HostIdentity::HostIdentity(UserDefaults& defaults, SecretStore& secrets)
    : hostID_(loadOrCreateDeviceID(defaults)) {
    // Only a store that answers "no such item" leads to a new identity; a
    // locked or missing secret store is an error the user sees, and the next
    // launch tries again, so the host never replaces its identity by accident.
    try {
        signingIdentity_ = KeychainIdentityStore(secrets).loadOrCreateIdentity();
    } catch (const IdentityStoreError&) {
        signingIdentity_.reset();
        errorMessage_ =
            "호스트 암호화 신원을 키링에서 불러오지 못했습니다. 키링 접근을 확인한 뒤 "
            "앱을 다시 여세요.";
    }
}

}  // namespace quorvel
