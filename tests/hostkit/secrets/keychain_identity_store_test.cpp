/*
 * Drives the identity store against an in-memory secret store that records the operations it
 * receives and can be told to fail one of them. Tests call the store, then look at the raw item
 * under kService and kAccount to see what was written. Expected failures go through errorOf, which
 * turns a thrown error into a value that can be compared.
 */
#include "hostkit/secrets/keychain_identity_store.hpp"

#include <gtest/gtest.h>

#include "hostkit/secrets/in_memory_secret_store.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Operation = InMemorySecretStore::Operation;

const std::string kService(KeychainIdentityStore::kService);
const std::string kAccount(KeychainIdentityStore::kAccount);

// An empty result means the body finished without throwing, so a comparison with an expected error
// then fails. Exceptions of another type are not caught here and end the test.
template <class F>
std::optional<IdentityStoreError> errorOf(F&& body) {
    try {
        body();
        return std::nullopt;
    } catch (const IdentityStoreError& error) {
        return error;
    }
}

TEST(KeychainIdentityStore, CreatesOnceThenLoadsTheSameKey) {
    InMemorySecretStore secrets;
    KeychainIdentityStore store(secrets);
    Bytes first = store.loadOrCreateIdentity().signingPublicKey();
    ASSERT_EQ(secrets.itemCount(), 1u);
    const auto* item = secrets.item(kService, kAccount);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->data.size(), 32u);
    EXPECT_TRUE(item->restrictedAccessibility);
    // Checked before the second load, so the list holds the calls of one creation: the read finds
    // nothing, the update finds nothing to replace, and only then is the item added.
    EXPECT_EQ(secrets.calls(),
              (std::vector<Operation>{Operation::read, Operation::update, Operation::add}));

    EXPECT_EQ(store.loadOrCreateIdentity().signingPublicKey(), first);
    EXPECT_EQ(secrets.itemCount(), 1u);
}

TEST(KeychainIdentityStore, LoadingRestrictsAnOlderItemsAccessibility) {
    InMemorySecretStore secrets;
    DeviceIdentity existing;
    SecretBytes raw = existing.rawRepresentation();
    // Seeded with the accessibility flag off, so a passing check below means that loading itself
    // switched it on.
    secrets.put(kService, kAccount, Bytes(raw.view().begin(), raw.view().end()),
                /*restrictedAccessibility=*/false);
    KeychainIdentityStore store(secrets);
    EXPECT_EQ(store.loadOrCreateIdentity().signingPublicKey(), existing.signingPublicKey());
    EXPECT_TRUE(secrets.item(kService, kAccount)->restrictedAccessibility);

    // The restriction is an update made while loading. If it fails, the load fails too, although
    // the key could be read.
    secrets.failNext(Operation::update, secret_status::interactionNotAllowed);
    EXPECT_EQ(errorOf([&] { store.loadOrCreateIdentity(); }),
              IdentityStoreError::keychain(secret_status::interactionNotAllowed));
}

TEST(KeychainIdentityStore, DamagedItemIsReportedAndNotReplaced) {
    // One byte short of the 32-byte key, one byte over, and empty. The empty item counts as
    // damaged, not as missing, so no new key is written over it.
    for (std::size_t size : {31u, 33u, 0u}) {
        InMemorySecretStore secrets;
        secrets.put(kService, kAccount, Bytes(size, 7));
        KeychainIdentityStore store(secrets);
        EXPECT_EQ(errorOf([&] { store.loadOrCreateIdentity(); }),
                  IdentityStoreError::invalidStoredIdentity());
        EXPECT_EQ(secrets.item(kService, kAccount)->data, Bytes(size, 7));
    }
}

TEST(KeychainIdentityStore, StoreErrorsCarryTheirStatusAndWriteNothing) {
    // Bare numbers stand beside the named codes because the status has to come through unchanged,
    // whichever number it is.
    const SecretStatus statuses[] = {secret_status::interactionNotAllowed,
                                     secret_status::notAvailable,
                                     secret_status::authorizationDenied, -25308, 0x7fff};
    for (SecretStatus status : statuses) {
        InMemorySecretStore secrets;
        secrets.failNext(Operation::read, status);
        KeychainIdentityStore store(secrets);
        EXPECT_EQ(errorOf([&] { store.loadOrCreateIdentity(); }),
                  IdentityStoreError::keychain(status));
        EXPECT_EQ(secrets.itemCount(), 0u) << "a locked or missing store is never \"no item\"";
    }

    InMemorySecretStore secrets;
    // Here the read and the update find nothing and the add reports a duplicate. That status
    // reaches the caller as it is.
    secrets.failNext(Operation::add, secret_status::duplicateItem);
    KeychainIdentityStore store(secrets);
    EXPECT_EQ(errorOf([&] { store.loadOrCreateIdentity(); }),
              IdentityStoreError::keychain(secret_status::duplicateItem));
    // Storing tries the update first. A refusal is not the same as a missing item, so no add
    // follows and the count stays at 0.
    secrets.failNext(Operation::update, secret_status::authorizationDenied);
    EXPECT_EQ(errorOf([&] { store.storeIdentity(Ed25519PrivateKey::generate()); }),
              IdentityStoreError::keychain(secret_status::authorizationDenied));
    EXPECT_EQ(secrets.itemCount(), 0u);
}

TEST(KeychainIdentityStore, StoringAgainReplacesInPlace) {
    InMemorySecretStore secrets;
    KeychainIdentityStore store(secrets);
    store.storeIdentity(Ed25519PrivateKey::generate());
    Ed25519PrivateKey replacement = Ed25519PrivateKey::generate();
    store.storeIdentity(replacement);
    EXPECT_EQ(secrets.itemCount(), 1u);
    EXPECT_EQ(store.loadIdentity()->signingPublicKey(), replacement.publicKeyRawRepresentation());
    // The service name is part of the lookup, so the same secrets under another service hold no
    // identity.
    EXPECT_FALSE(KeychainIdentityStore(secrets, "other.service").loadIdentity());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
