/*
 * Runs the libsecret-backed store, with the identity and peer stores on top of it, against a live
 * keyring daemon. The single test goes through three states in a fixed order: unlocked, default
 * collection locked, daemon stopped. Neither of the last two is undone, so checks that need a
 * working keyring have to come before the lock. The private service is declared first and
 * therefore outlives the stores that talk to it.
 */
#include "hostkit/secrets/libsecret_secret_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "hostkit/secrets/keychain_identity_store.hpp"
#include "hostkit/secrets/trusted_peer_store.hpp"
#include "tests/hostkit/secrets/private_secret_service.hpp"
#include "tests/support/private_service.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono;

// Locks the default collection, as a screen lock or the user would.
bool lockDefaultCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        g_clear_error(&error);
        return false;
    }
    // A null collection, whether from an error or because the alias points to none, leaves the
    // result false.
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    bool locked = false;
    if (collection) {
        GList* objects = g_list_append(nullptr, collection);
        // The call returns how many objects it locked, so a result of zero counts as failure.
        locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) > 0;
        // This frees only the list cells; the reference to the collection is released on its own.
        g_list_free(objects);
        g_object_unref(collection);
    }
    g_clear_error(&error);
    // GIO's shared bus connection ends the process by default when the bus closes it. The private
    // bus is shut down during the test program, so that has to be off before the proxy is
    // released.
    g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), FALSE);
    g_object_unref(service);
    // Drops the service proxy that libsecret caches for the process, so the next user connects
    // anew.
    secret_service_disconnect();
    return locked;
}

// Against a real Secret Service (gnome-keyring on a private session bus).
TEST(LibsecretSecretStore, StoresReadsAndDeletesIdentityAndTrustRecords) {
    test::PrivateSecretService service;
    if (service.failure()) {
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("no private Secret Service: " + *service.failure());
    }

    {
        // This store lives only until the end of the block; the part after the daemon has stopped
        // begins with a new one.
        LibsecretSecretStore secrets;
        KeychainIdentityStore identities(secrets);
        // An unlocked keyring without the item gives an absent identity, not an exception. The
        // locked and stopped states below must not look like this.
        EXPECT_FALSE(identities.loadIdentity());
        DeviceIdentity created = identities.loadOrCreateIdentity();
        EXPECT_EQ(identities.loadOrCreateIdentity().signingPublicKey(), created.signingPublicKey());
        Ed25519PrivateKey replacement = Ed25519PrivateKey::generate();
        identities.storeIdentity(replacement);
        EXPECT_EQ(identities.loadIdentity()->signingPublicKey(),
                  replacement.publicKeyRawRepresentation());

        TrustedPeerStore peers(secrets);
        const DeviceID receiver = DeviceID::random();
        // A fixed time instead of the clock, so the stored times can be compared exactly.
        const system_clock::time_point now = system_clock::time_point(seconds(1'800'000'000));
        EXPECT_EQ(peers.verify(receiver, "iPad", Bytes(32, 7), now),
                  TrustedPeerVerification::firstTrust);
        // Same receiver and key one hour later: the listing must then show the last verification
        // moved by that hour and the first trust still at the start.
        EXPECT_EQ(peers.verify(receiver, "iPad", Bytes(32, 7), now + hours(1)),
                  TrustedPeerVerification::existingTrust);
        auto listing = peers.allRecords();
        ASSERT_EQ(listing.records.size(), 1u);
        EXPECT_EQ(listing.records[0].deviceID, receiver);
        EXPECT_EQ(listing.records[0].lastVerifiedAt, now + hours(1));
        EXPECT_EQ(listing.records[0].firstTrustedAt, now);

        // Binary data survives the trip unchanged.
        Bytes binary = {0x00, 0xff, 0x00, 0x80, 0x7f};
        // Zero bytes would end a C string early and 0xff cannot occur in UTF-8, so a store that
        // passed the value through text would alter it.
        EXPECT_EQ(writeSecret(secrets, "app.quorvel.test", "binary", binary),
                  secret_status::success);
        auto read = secrets.read("app.quorvel.test", "binary");
        ASSERT_EQ(read.status, secret_status::success);
        EXPECT_EQ(Bytes(read.data->view().begin(), read.data->view().end()), binary);
        // A plain add on an occupied service and account is refused and does not overwrite.
        EXPECT_EQ(secrets.add("app.quorvel.test", "binary", binary), secret_status::duplicateItem);

        peers.remove(receiver);
        EXPECT_TRUE(peers.allRecords().records.empty());
        EXPECT_FALSE(peers.record(receiver));
        // Trusted again so that removeAll has a record to delete.
        peers.verify(receiver, "iPad", Bytes(32, 7), now);
        peers.removeAll();
        EXPECT_FALSE(peers.record(receiver));
        EXPECT_TRUE(identities.loadIdentity()) << "removeAll touches only its own service";

        EXPECT_EQ(secrets.remove(identities.service(), identities.account()),
                  secret_status::success);
        // The second removal tells a missing item apart from a successful delete.
        EXPECT_EQ(secrets.remove(identities.service(), identities.account()),
                  secret_status::itemNotFound);
        EXPECT_EQ(secrets.read(identities.service(), identities.account()).status,
                  secret_status::itemNotFound);
        EXPECT_EQ(secrets.removeAll("app.quorvel.test"), secret_status::success);

        // A locked collection is an error the caller sees, never "no item".
        identities.storeIdentity(replacement);
        // Asserted because the checks below mean nothing on an open collection. The identity
        // stored just before makes sure that an item exists, so "not found" would be a wrong
        // answer here.
        ASSERT_TRUE(lockDefaultCollection());
        EXPECT_EQ(secrets.read(identities.service(), identities.account()).status,
                  secret_status::interactionNotAllowed);
        // Adding into the locked collection fails at once instead of prompting.
        const Bytes data{1, 2, 3};
        EXPECT_EQ(secrets.add("app.quorvel.test", "while-locked", data),
                  secret_status::interactionNotAllowed);
        try {
            // Returning normally would mean that a second identity had been made while the first
            // was only locked.
            identities.loadOrCreateIdentity();
            FAIL() << "a locked Secret Service must be an error";
        } catch (const IdentityStoreError& error) {
            EXPECT_EQ(error, IdentityStoreError::keychain(secret_status::interactionNotAllowed));
        }
    }

    // With the service gone, calls fail with their own status, never "no item".
    service.stopKeyring();
    LibsecretSecretStore secrets;
    EXPECT_EQ(secrets.read("app.quorvel.host.identity", "device-signing-key").status,
              secret_status::notAvailable);
    KeychainIdentityStore identities(secrets);
    try {
        identities.loadOrCreateIdentity();
        FAIL() << "a missing Secret Service must be an error";
    } catch (const IdentityStoreError& error) {
        EXPECT_EQ(error, IdentityStoreError::keychain(secret_status::notAvailable));
    }
    TrustedPeerStore peers(secrets);
    try {
        peers.allRecords();
        FAIL() << "a missing Secret Service must be an error";
    } catch (const TrustedPeerStoreError& error) {
        // The number that ends the text is the status of the missing service.
        EXPECT_EQ(error.description(), "신뢰 기기 키링 오류가 발생했습니다. 코드: -25291");
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
