/*
 * Drives a host and a receiver context through the exchange that turns a typed code into shared
 * secrets, and checks which error case each misstep raises. The host makes a proof, the receiver
 * verifies it and answers, and the host verifies the answer; these steps read state that earlier
 * ones left in the two contexts, so the order of calls inside a test matters. Further tests cover
 * calls made in the wrong role or too early, and proofs refused for their form alone. The last
 * tests start from secrets established by trusted resumption and edit confirmations and identity
 * claims one aspect at a time.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/crypto/domain_labels.hpp"
#include "core/crypto/hmac.hpp"
#include "core/pairing/pairing_context.hpp"
#include "tests/core/pairing/pairing_test_expectations.hpp"
#include "tests/core/pairing/pairing_test_fixtures.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace test;

// Each code derivation costs 600,000 PBKDF2 rounds, so the whole code path
// runs once, with the failure rows checked at the points where they arise.
TEST(PairingCodePath, WrongCodeRejectionThenRightCode) {
    // One pair serves the whole test, so each check also shows that the failures before it left
    // both contexts usable.
    HandshakenPair pair;

    // One digit off: the receiver refuses and keeps no secrets.
    PairingPINProof wrong = pair.host.makePINProof("012346");
    // The receiver derives its own key from the code it displayed, so the proof made from 012346
    // does not match and is refused as a bad proof, not as a bad state.
    EXPECT_PAIRING_ERROR(pair.receiver.verifyPINProof(wrong), PairingErrorCase::invalidPINProof);
    // An accepting response needs a verified proof. The failed check above left none, so the
    // receiver cannot be talked into accepting.
    EXPECT_PAIRING_ERROR(pair.receiver.makePINResponse(true),
                         PairingErrorCase::handshakeNotDerived);

    // A rejecting response clears the host's candidate.
    PairingPINResponse rejection = pair.receiver.makePINResponse(false);
    // A rejection carries no tag, which means it is not authenticated.
    EXPECT_TRUE(rejection.authenticationTag.empty());
    // A rejection that does carry a tag, even one of the right length, is malformed. It must not
    // clear the candidate, or the genuine rejection below would throw instead of returning false.
    PairingPINResponse rejectionWithTag = rejection;
    rejectionWithTag.authenticationTag = Bytes(32, 0);
    EXPECT_PAIRING_ERROR((void)pair.host.verifyPINResponse(rejectionWithTag),
                         PairingErrorCase::invalidPINResponse);
    // A well-formed rejection is an ordinary outcome, so it returns false rather than throwing. It
    // also uses up the candidate, which is why the same response is refused for its state on the
    // next call.
    EXPECT_FALSE(pair.host.verifyPINResponse(rejection));
    EXPECT_PAIRING_ERROR((void)pair.host.verifyPINResponse(rejection),
                         PairingErrorCase::handshakeNotDerived);

    // The right code, typed with separators.
    PairingPINProof proof = pair.host.makePINProof("012-345");
    // The handshake outlived the rejection, so a second attempt needs no new hello exchange. The
    // dash is dropped in parsing, so 012-345 gives the displayed code 012345.
    pair.receiver.verifyPINProof(proof);
    // A verified proof is accepted once: the same bytes are now refused because of the receiver's
    // state, not because of their content.
    EXPECT_PAIRING_ERROR(pair.receiver.verifyPINProof(proof),
                         PairingErrorCase::handshakeNotDerived);
    const PairingPINResponse response = pair.receiver.makePINResponse(true);

    struct Case {
        const char* what;
        std::function<void(PairingPINResponse&)> edit;
    };
    // Each row breaks one property of the genuine accepting response. The last row borrows the
    // host's own proof tag, which has the right length and comes from the same code, so only the
    // role word bound into the tag tells the two apart.
    const Case cases[] = {
        {"version 32", [](auto& r) { r.protocolVersion = 32; }},
        {"host role", [](auto& r) { r.role = SessionRole::host; }},
        {"31-byte tag", [](auto& r) { r.authenticationTag.resize(31); }},
        {"altered tag", [](auto& r) { r.authenticationTag[0] ^= 1; }},
        {"tag made with the host role's word",
         [&proof](auto& r) { r.authenticationTag = proof.authenticationTag; }},
    };
    for (const Case& c : cases) {
        // Edits go to a copy, so the rows stay independent and the genuine response is intact for
        // the final check.
        PairingPINResponse edited = response;
        c.edit(edited);
        EXPECT_PAIRING_ERROR((void)pair.host.verifyPINResponse(edited),
                             PairingErrorCase::invalidPINResponse);
    }
    // The candidate survived every failed check.
    EXPECT_TRUE(pair.host.verifyPINResponse(response));
    // Equality is checked only now because the host has no established secrets until it has
    // verified the response.
    EXPECT_EQ(pair.host.establishedSecrets(), pair.receiver.establishedSecrets());
}

TEST(PairingCodePath, OperationsInTheWrongRoleOrStateAreRefused) {
    // This context has never seen a peer hello, so operations that need a handshake report its
    // absence, even with a well-formed code or a real identity.
    PairingContext fresh = fixedHostContext();
    EXPECT_PAIRING_ERROR(fresh.makePINProof("012345"), PairingErrorCase::handshakeNotDerived);
    EXPECT_PAIRING_ERROR(fresh.makeConfirmation(), PairingErrorCase::handshakeNotDerived);
    EXPECT_PAIRING_ERROR(fresh.makeIdentityClaim(fixedHostIdentity()),
                         PairingErrorCase::handshakeNotDerived);
    EXPECT_PAIRING_ERROR(fresh.establishedSecrets(), PairingErrorCase::handshakeNotDerived);

    HandshakenPair pair;
    // The proof is well formed: version 33, host role and a 32-byte tag. The refusal by the host
    // below therefore comes from its role and not from the proof's shape.
    PairingPINProof proof{33, SessionRole::host, Bytes(32, 0)};
    // Only the host proves the code. The receiver is refused even with the code it displayed
    // itself.
    EXPECT_PAIRING_ERROR(pair.receiver.makePINProof("012345"),
                         PairingErrorCase::handshakeNotDerived);
    EXPECT_PAIRING_ERROR(pair.host.verifyPINProof(proof), PairingErrorCase::handshakeNotDerived);
    EXPECT_PAIRING_ERROR(pair.host.makePINResponse(false), PairingErrorCase::handshakeNotDerived);
    // The host is in the right role here but has made no proof yet, so it holds no candidate for a
    // response to settle.
    EXPECT_PAIRING_ERROR(
        (void)pair.host.verifyPINResponse(PairingPINResponse{33, SessionRole::receiver, false, {}}),
        PairingErrorCase::handshakeNotDerived);
    // Role and state are right this time, so the check of the code itself decides: five digits are
    // one too few.
    EXPECT_PAIRING_ERROR(pair.host.makePINProof("12345"), PairingErrorCase::invalidCode);
    EXPECT_PAIRING_ERROR(
        pair.host.verifyConfirmation(PairingConfirmation{SessionRole::receiver, Bytes(32, 0)}),
        PairingErrorCase::handshakeNotDerived);
    // An empty claim would also fail on its contents. Getting the state error shows that missing
    // secrets are noticed first.
    EXPECT_PAIRING_ERROR(pair.host.verifyIdentityClaim(IdentityClaim{}),
                         PairingErrorCase::handshakeNotDerived);
}

// Proof checks that come before the code is stretched.
TEST(PairingCodePath, MalformedProofsAreRefusedBeforeDerivation) {
    HandshakenPair pair;
    // Valid in form only: the zero tag is a placeholder, and the rows change the form so that the
    // tag's value is never what decides.
    const PairingPINProof valid{33, SessionRole::host, Bytes(32, 0)};
    struct Case {
        const char* what;
        std::function<void(PairingPINProof&)> edit;
    };
    // The tag lengths 31 and 33 sit on both sides of the required 32, so neither a truncated nor
    // an extended tag passes.
    const Case cases[] = {
        {"version 34", [](auto& p) { p.protocolVersion = 34; }},
        {"receiver role", [](auto& p) { p.role = SessionRole::receiver; }},
        {"31-byte tag", [](auto& p) { p.authenticationTag.resize(31); }},
        {"33-byte tag", [](auto& p) { p.authenticationTag.push_back(0); }},
    };
    for (const Case& c : cases) {
        PairingPINProof edited = valid;
        c.edit(edited);
        // The same receiver takes all rows. A refused proof must leave it ready for the next, or
        // later rows would report a state error instead.
        EXPECT_PAIRING_ERROR(pair.receiver.verifyPINProof(edited),
                             PairingErrorCase::invalidPINProof);
    }
}

// Confirmations and identity claims, on a pair established by trusted
// resumption (they follow either path alike, and this one is cheap).
class EstablishedPair : public ::testing::Test {
protected:
    // Each side signs a proof with its long-term identity, and the other checks it against the
    // signing key it was handed. Both directions must be accepted before both contexts hold
    // established secrets.
    EstablishedPair() {
        pair.host.acceptTrustedResumptionProof(
            pair.receiver.makeTrustedResumptionProof(fixedReceiverIdentity()),
            fixedReceiverIdentity().signingPublicKey());
        pair.receiver.acceptTrustedResumptionProof(
            pair.host.makeTrustedResumptionProof(fixedHostIdentity()),
            fixedHostIdentity().signingPublicKey());
    }

    // The channel binding of a claim under the given session key.
    static Bytes bindingFor(const IdentityClaim& claim, const PairingSecrets& secrets) {
        // The role word follows the claim's current role, so a test must finish its edits before
        // calling this. The binding then matches the edited claim, and only some other check can
        // refuse it.
        Bytes input = toBytes(std::string(domain_labels::kIdentityBinding) +
                              std::string(claim.role == SessionRole::host
                                              ? domain_labels::kHostRoleWord
                                              : domain_labels::kReceiverRoleWord));
        appendBytes(input, secrets.transcriptHash);
        appendBytes(input, claim.signingPublicKey);
        appendBytes(input, claim.signature);
        return hmacSha256(secrets.sessionKey.bytes(), input);
    }

    // The framework builds a new fixture object for each test, so no state carries over between
    // the tests below.
    HandshakenPair pair;
};

TEST_F(EstablishedPair, ConfirmationChecks) {
    PairingConfirmation confirmation = pair.receiver.makeConfirmation();
    EXPECT_NO_THROW(pair.host.verifyConfirmation(confirmation));
    EXPECT_NO_THROW(pair.host.verifyConfirmation(confirmation)) << "repeatable";

    struct Case {
        const char* what;
        PairingConfirmation confirmation;
    };
    // A confirmation sent back to its maker has a correct tag for the host role, yet the host must
    // refuse it, because it proves nothing about the peer.
    PairingConfirmation hostOwn = pair.host.makeConfirmation();
    Bytes altered = confirmation.authenticationTag;
    altered[5] ^= 1;
    const Case cases[] = {
        {"the verifier's own role with its right tag", hostOwn},
        {"31-byte tag",
         {SessionRole::receiver,
          Bytes(confirmation.authenticationTag.begin(), confirmation.authenticationTag.end() - 1)}},
        {"altered tag", {SessionRole::receiver, altered}},
        {"receiver role with the host's tag", {SessionRole::receiver, hostOwn.authenticationTag}},
    };
    for (const Case& c : cases) {
        EXPECT_PAIRING_ERROR(pair.host.verifyConfirmation(c.confirmation),
                             PairingErrorCase::invalidConfirmation);
    }
}

TEST_F(EstablishedPair, IdentityClaimChecks) {
    // Both sides hold equal secrets, so the receiver's copy is enough to compute bindings that the
    // host would accept.
    const PairingSecrets secrets = pair.receiver.establishedSecrets();
    const IdentityClaim claim = pair.receiver.makeIdentityClaim(fixedReceiverIdentity());
    EXPECT_NO_THROW(pair.host.verifyIdentityClaim(claim));

    struct Case {
        const char* what;
        std::function<void(IdentityClaim&)> edit;
    };
    const Case cases[] = {
        {"the verifier's own role", [](auto& c) { c.role = SessionRole::host; }},
        {"own role with a matching binding",
         [&](auto& c) {
             // The role is changed before the binding is computed, so the binding is right for the
             // host role and the refusal must come from the role check.
             c.role = SessionRole::host;
             c.channelBindingTag = bindingFor(c, secrets);
         }},
        {"31-byte key", [](auto& c) { c.signingPublicKey.resize(31); }},
        {"63-byte signature", [](auto& c) { c.signature.resize(63); }},
        {"31-byte binding", [](auto& c) { c.channelBindingTag.resize(31); }},
        {"altered binding", [](auto& c) { c.channelBindingTag[0] ^= 1; }},
        {"binding under another session key",
         [&](auto& c) {
             // The transcript hash stays genuine and only the key differs, which shows that the
             // binding depends on the session key.
             c.channelBindingTag = bindingFor(
                 c, PairingSecrets{SymmetricKey(Bytes(32, 0x5c)), secrets.transcriptHash});
         }},
        {"bad signature with a matching binding",
         [&](auto& c) {
             // Without a recomputed binding, the altered signature would already fail the binding
             // check and the signature check would go untested.
             c.signature[3] ^= 1;
             c.channelBindingTag = bindingFor(c, secrets);
         }},
        {"another key with a matching binding",
         [&](auto& c) {
             // The signature was made with the receiver's key, so it cannot verify under the
             // host's public key, although the binding covers the swapped key correctly.
             c.signingPublicKey = fixedHostIdentity().signingPublicKey();
             c.channelBindingTag = bindingFor(c, secrets);
         }},
    };
    for (const Case& c : cases) {
        IdentityClaim edited = claim;
        c.edit(edited);
        EXPECT_PAIRING_ERROR(pair.host.verifyIdentityClaim(edited),
                             PairingErrorCase::invalidIdentityClaim);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
