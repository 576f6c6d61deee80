#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/ed25519.hpp"
#include "core/pairing/device_identity.hpp"
#include "hostkit/secrets/secret_store.hpp"

namespace quorvel {

enum class IdentityStoreErrorCase { keychain, invalidStoredIdentity };

// A failure of the host identity store. No user-visible text: the application
// decides how to go on without an identity.
class IdentityStoreError : public std::exception {
public:
    static IdentityStoreError keychain(SecretStatus status) {
        return IdentityStoreError(IdentityStoreErrorCase::keychain, status);
    }
    static IdentityStoreError invalidStoredIdentity() {
        return IdentityStoreError(IdentityStoreErrorCase::invalidStoredIdentity, 0);
    }

    IdentityStoreErrorCase errorCase() const { return case_; }
    SecretStatus status() const { return status_; }
    const char* what() const noexcept override { return what_.c_str(); }

    bool operator==(const IdentityStoreError& other) const {
        return case_ == other.case_ &&
               (case_ != IdentityStoreErrorCase::keychain || status_ == other.status_);
    }

private:
    IdentityStoreError(IdentityStoreErrorCase c, SecretStatus status);
    IdentityStoreErrorCase case_;
    SecretStatus status_;
    std::string what_;
};

// Keeps the host's long-term Ed25519 signing identity across launches as one
// secret item (the 32-byte raw private key), creating it on first use. No
// cache: every call goes to the secret store. Called on the main actor.
class KeychainIdentityStore {
public:
    static constexpr std::string_view kService = "app.quorvel.host.identity";
    static constexpr std::string_view kAccount = "device-signing-key";

    explicit KeychainIdentityStore(SecretStore& store, std::string service = std::string(kService),
                                   std::string account = std::string(kAccount));

    // The stored identity (its item's accessibility restricted again), or a
    // newly created and stored one. Throws IdentityStoreError.
    DeviceIdentity loadOrCreateIdentity();
    std::optional<DeviceIdentity> loadIdentity();
    void restrictAccessibility();
    // Replaces the stored key in place, or adds the item.
    void storeIdentity(const Ed25519PrivateKey& privateKey);

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

private:
    SecretStore* store_;
    std::string service_;
    std::string account_;
};

}  // namespace quorvel
