#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/crypto/symmetric_key.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

// Statuses of secret-store calls. The values are the Keychain's, so that the
// numbers users and logs see are the same on every build.
using SecretStatus = std::int32_t;

namespace secret_status {
inline constexpr SecretStatus success = 0;
inline constexpr SecretStatus itemNotFound = -25300;
inline constexpr SecretStatus duplicateItem = -25299;
// The store is locked and would need the user to unlock it.
inline constexpr SecretStatus interactionNotAllowed = -25308;
// No secret store is reachable (no Secret Service on the session bus).
inline constexpr SecretStatus notAvailable = -25291;
inline constexpr SecretStatus authorizationDenied = -25293;
inline constexpr SecretStatus internalComponent = -2070;
}  // namespace secret_status

// The answer of a read: a status and, on success, the item's bytes (wiped
// when dropped).
struct SecretReadResult {
    SecretStatus status = secret_status::internalComponent;
    std::optional<SecretBytes> data;
};

// Generic-password items addressed by service and account, readable only while
// the store is unlocked and never synchronized to another device. Every call
// is synchronous and may block briefly; the callers (the identity and trusted
// peer stores) make them on the main actor, one at a time. Implementations
// report a missing or locked store as its own status, never as itemNotFound.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual SecretReadResult read(const std::string& service, const std::string& account) = 0;
    // Changes an existing item: its data when given, and in any case its
    // accessibility to "when unlocked, this device only". itemNotFound when
    // there is no such item.
    virtual SecretStatus update(const std::string& service, const std::string& account,
                                std::optional<ByteView> data) = 0;
    // Creates an item (with that accessibility); duplicateItem when it exists.
    virtual SecretStatus add(const std::string& service, const std::string& account,
                             ByteView data) = 0;
    // itemNotFound when there is no such item.
    virtual SecretStatus remove(const std::string& service, const std::string& account) = 0;
    // Every item of the service, whatever its account; itemNotFound when none.
    virtual SecretStatus removeAll(const std::string& service) = 0;
};

// Update, and only when that finds no item, add: a second write replaces the
// data in place and never makes a second item. The first status that is not
// accepted is returned.
inline SecretStatus writeSecret(SecretStore& store, const std::string& service,
                                const std::string& account, ByteView data) {
    SecretStatus status = store.update(service, account, data);
    if (status == secret_status::itemNotFound) return store.add(service, account, data);
    return status;
}

}  // namespace quorvel
