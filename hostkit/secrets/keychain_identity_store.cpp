/*
 * Loads the host's signing key from a SecretStore, or makes and stores one when the store has
 * none. Only itemNotFound counts as none; each other failed status becomes an exception, so a
 * locked store cannot lead to a new key taking the old one's place. Damaged bytes are an error too
 * and are left as stored.
 */
#include "hostkit/secrets/keychain_identity_store.hpp"

#include "core/crypto/crypto_error.hpp"

namespace quorvel {

// The text is built here because what() is noexcept and only hands out a pointer into it.
IdentityStoreError::IdentityStoreError(IdentityStoreErrorCase c, SecretStatus status)
    : case_(c),
      status_(status),
      what_(c == IdentityStoreErrorCase::keychain
                ? "IdentityStoreError.keychain(" + std::to_string(status) + ")"
                : "IdentityStoreError.invalidStoredIdentity") {}

KeychainIdentityStore::KeychainIdentityStore(SecretStore& store, std::string service,
                                             std::string account)
    : store_(&store), service_(std::move(service)), account_(std::move(account)) {}

std::optional<DeviceIdentity> KeychainIdentityStore::loadIdentity() {
    SecretReadResult result = store_->read(service_, account_);
    if (result.status == secret_status::itemNotFound) return std::nullopt;
    if (result.status != secret_status::success) throw IdentityStoreError::keychain(result.status);
    // Success without bytes is reported as a keychain error with status 0, not as a missing
    // identity.
    if (!result.data) throw IdentityStoreError::keychain(secret_status::success);
    if (result.data->size() != Ed25519PrivateKey::kRawByteCount) {
        throw IdentityStoreError::invalidStoredIdentity();
    }
    try {
        return DeviceIdentity::fromRawRepresentation(result.data->view());
    } catch (const CryptoError&) {
        throw IdentityStoreError::invalidStoredIdentity();
    }
}

void KeychainIdentityStore::restrictAccessibility() {
    SecretStatus status = store_->update(service_, account_, std::nullopt);
    if (status != secret_status::success) throw IdentityStoreError::keychain(status);
}

void KeychainIdentityStore::storeIdentity(const Ed25519PrivateKey& privateKey) {
    SecretBytes raw = privateKey.rawRepresentation();
    SecretStatus status = writeSecret(*store_, service_, account_, raw.view());
    if (status != secret_status::success) throw IdentityStoreError::keychain(status);
}

DeviceIdentity KeychainIdentityStore::loadOrCreateIdentity() {
    if (std::optional<DeviceIdentity> loaded = loadIdentity()) {
        // An item written earlier with a weaker accessibility moves to the required one.
        restrictAccessibility();
        return std::move(*loaded);
    }
    // Stored before it is returned: if the write fails, the exception drops the new key and no
    // caller gets an identity that would be gone at the next launch.
    DeviceIdentity created;
    storeIdentity(created.privateKey());
    return created;
}

}  // namespace quorvel
