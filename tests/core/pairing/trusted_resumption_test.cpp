/*
 * Drives a host and a receiver PairingContext through the exchange of trusted resumption proofs,
 * in which each side signs with its identity and the other checks the proof against a signing key
 * it already holds. A proof can be made or accepted only once the handshake is derived, and an
 * accepted proof is what makes the established secrets available. A refused proof must leave the
 * derived handshake usable, while a completed exchange must not accept a second proof.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/pairing/pairing_context.hpp"
#include "tests/core/pairing/pairing_test_expectations.hpp"
#include "tests/core/pairing/pairing_test_fixtures.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace test;

TEST(TrustedResumption, BothSidesAcceptAndAgree) {
    HandshakenPair pair;
    pair.host.acceptTrustedResumptionProof(
        pair.receiver.makeTrustedResumptionProof(fixedReceiverIdentity()),
        fixedReceiverIdentity().signingPublicKey());
    // Making one's own proof after accepting the peer's still works.
    pair.receiver.acceptTrustedResumptionProof(
        pair.host.makeTrustedResumptionProof(fixedHostIdentity()),
        fixedHostIdentity().signingPublicKey());
    // Both sides have accepted by now, so each can hand out its secrets, and the two must be
    // equal.
    EXPECT_EQ(pair.host.establishedSecrets(), pair.receiver.establishedSecrets());
    // Accepting uses up the derived state, so a second round is refused as handshakeNotDerived
    // even though the keys are the right ones.
    EXPECT_PAIRING_ERROR(pair.host.acceptTrustedResumptionProof(
                             pair.receiver.makeTrustedResumptionProof(fixedReceiverIdentity()),
                             fixedReceiverIdentity().signingPublicKey()),
                         PairingErrorCase::handshakeNotDerived);
}

TEST(TrustedResumption, RefusesBeforeTheHandshake) {
    PairingContext host = fixedHostContext();
    EXPECT_PAIRING_ERROR(host.makeTrustedResumptionProof(fixedHostIdentity()),
                         PairingErrorCase::handshakeNotDerived);
    // The proof is default-constructed, yet the expected error is about the handshake and not
    // invalidTrustedResumptionProof, so the state check has to come before any look at the proof.
    EXPECT_PAIRING_ERROR(host.acceptTrustedResumptionProof(TrustedResumptionProof{}, Bytes(32, 0)),
                         PairingErrorCase::handshakeNotDerived);
}

TEST(TrustedResumption, RefusesBadProofsInOrder) {
    HandshakenPair pair;
    const TrustedResumptionProof proof =
        pair.receiver.makeTrustedResumptionProof(fixedReceiverIdentity());
    const Bytes stored = fixedReceiverIdentity().signingPublicKey();

    // A proof by the right key on another connection (another transcript).
    PairingContext otherHost(SessionRole::host, kHostID, kHostName);
    PairingContext otherReceiver(SessionRole::receiver, kReceiverID, kReceiverName);
    // Only the receiving side derives here, because the proof needs nothing more than a receiver
    // with a handshake of its own.
    otherReceiver.deriveHandshake(otherHost.makeHello());
    const TrustedResumptionProof replayed =
        otherReceiver.makeTrustedResumptionProof(fixedReceiverIdentity());

    // An edit gets both the proof and the stored key, so a row can spoil either side of the
    // comparison.
    struct Case {
        const char* what;
        std::function<void(TrustedResumptionProof&, Bytes&)> edit;
    };
    const Case cases[] = {
        {"version 32", [](auto& p, auto&) { p.protocolVersion = 32; }},
        {"the verifier's own role", [](auto& p, auto&) { p.role = SessionRole::host; }},
        {"33-byte proof key", [](auto& p, auto&) { p.signingPublicKey.push_back(0); }},
        {"31-byte stored key", [](auto&, auto& k) { k.resize(31); }},
        {"65-byte signature", [](auto& p, auto&) { p.signature.push_back(0); }},
        {"valid proof by a key that is not the stored one",
         [&](auto& p, auto&) {
             // Made on the same connection with a different identity, so the row differs from the
             // accepted proof only in who signed it.
             p = pair.receiver.makeTrustedResumptionProof(
                 DeviceIdentity::fromRawRepresentation(byteRange(0x01, 32)));
         }},
        {"stored key changed", [](auto&, auto& k) { k[0] ^= 1; }},
        {"altered signature", [](auto& p, auto&) { p.signature[0] ^= 1; }},
        {"proof from another connection", [&](auto& p, auto&) { p = replayed; }},
    };
    for (const Case& c : cases) {
        // Fresh copies for each row keep one edit from leaking into the next.
        TrustedResumptionProof edited = proof;
        Bytes expected = stored;
        c.edit(edited, expected);
        EXPECT_PAIRING_ERROR(pair.host.acceptTrustedResumptionProof(edited, expected),
                             PairingErrorCase::invalidTrustedResumptionProof);
    }
    // Nothing was established by the failures.
    EXPECT_PAIRING_ERROR(pair.host.establishedSecrets(), PairingErrorCase::handshakeNotDerived);
    // The unedited proof is still accepted after nine refusals, which shows that a failed attempt
    // does not consume the handshake.
    EXPECT_NO_THROW(pair.host.acceptTrustedResumptionProof(proof, stored));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
