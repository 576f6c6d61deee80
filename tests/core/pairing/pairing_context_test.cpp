/*
 * Covers the life of a pairing context up to a derived handshake: creation, the hello it sends,
 * the commitment that fixes this hello in advance, and the derivation from the peer's hello. Both
 * sides hash a canonical JSON form of the two hellos, so the tests pin its exact text as well as
 * the order in which a bad hello is refused. A refused hello must leave the context able to
 * derive, while a successful derivation can happen only once, which is why the table tests build a
 * new host for each row.
 */
#include "core/pairing/pairing_context.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/crypto/crypto_error.hpp"
#include "core/pairing/pairing_transcript.hpp"
#include "core/support/failure.hpp"
#include "core/support/json_coding.hpp"
#include "tests/core/crypto/hex.hpp"
#include "tests/core/pairing/pairing_test_expectations.hpp"
#include "tests/core/pairing/pairing_test_fixtures.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace test;

// The first call breaks both rules, with a 16-byte nonce and an empty name, and the nonce error
// wins. With a 32-byte nonce the name error comes through.
TEST(PairingContextCreation, ChecksNonceBeforeName) {
    EXPECT_PAIRING_ERROR(PairingContext(SessionRole::host, kHostID, "", Bytes(16, 0)),
                         PairingErrorCase::invalidNonce);
    EXPECT_PAIRING_ERROR(PairingContext(SessionRole::host, kHostID, "", Bytes(32, 0)),
                         PairingErrorCase::invalidDeviceName);
    // Without a nonce argument, the context draws its own 32 bytes.
    PairingContext fresh(SessionRole::receiver, kReceiverID, "iPad");
    EXPECT_EQ(fresh.makeHello().nonce.size(), 32u);
    EXPECT_EQ(fresh.makeHello().ephemeralPublicKey.size(), 32u);
    // Repeated calls must return the same hello, because a commitment sent earlier has to match
    // the hello revealed later.
    EXPECT_EQ(fresh.makeHello(), fresh.makeHello());
    // A second context with the same role, device and name still differs in its nonce, so two
    // sessions do not repeat a transcript.
    EXPECT_NE(PairingContext(SessionRole::receiver, kReceiverID, "iPad").makeHello().nonce,
              fresh.makeHello().nonce);
}

TEST(PairingContextCreation, DeviceNameRule) {
    EXPECT_TRUE(PairingContext::isValidDeviceName(std::string(128, 'a')));
    // 131 bytes as given, but 128 after trimming, which is the largest length allowed.
    EXPECT_TRUE(PairingContext::isValidDeviceName("  " + std::string(128, 'a') + " "));
    // A line break is trimmed for the length but is still a control character.
    EXPECT_FALSE(PairingContext::isValidDeviceName("iPad\n"));
    EXPECT_FALSE(PairingContext::isValidDeviceName(std::string(129, 'a')));
    EXPECT_TRUE(PairingContext::isValidDeviceName(std::string(42, 'a') + "가"));  // 45 bytes
    EXPECT_FALSE(PairingContext::isValidDeviceName("   "));
    EXPECT_FALSE(PairingContext::isValidDeviceName(""));
    EXPECT_FALSE(PairingContext::isValidDeviceName("i\nPad"));
    // The byte 0xff cannot occur in UTF-8, so the name is refused whatever its length.
    EXPECT_FALSE(PairingContext::isValidDeviceName("iPad\xff"));
}

TEST(PairingContextHandshake, BothSidesDeriveTheSameTranscriptAndOnlyTheReceiverShowsACode) {
    HandshakenPair pair;
    // Each side works from its own hello and the peer's, so equal hashes show that both put the
    // two hellos in the same order, whichever is their own.
    EXPECT_EQ(pair.hostHandshake.transcriptHash, pair.receiverHandshake.transcriptHash);
    EXPECT_EQ(pair.hostHandshake.transcriptHash.size(), 32u);
    EXPECT_TRUE(pair.receiverHandshake.displayedCode);
    // The host shows nothing because its user types in the code that the receiver displays.
    EXPECT_FALSE(pair.hostHandshake.displayedCode);
}

TEST(PairingContextHandshake, SwappingRolesChangesTheTranscript) {
    PairingHello a = fixedHostContext().makeHello();
    PairingHello b = fixedReceiverContext().makeHello();
    // The position of a hello in the call affects the result, so host and receiver cannot be
    // exchanged without changing the transcript.
    EXPECT_NE(PairingTranscript::canonicalJSON(a, b), PairingTranscript::canonicalJSON(b, a));
}

TEST(PairingContextHandshake, CanonicalJSONEscapesQuotesButNotSlashes) {
    PairingHello hello = fixedHostContext().makeHello();
    // The name holds a quote and a backslash, and each must gain one backslash in the output:
    // a"b\c becomes a\"b\\c.
    hello.deviceName = R"(a"b\c)";
    hello.nonce = Bytes(32, 0xff);  // base64 of 0xff bytes is all '/'
    std::string json = json::canonicalDump(json::encode(hello));
    EXPECT_NE(json.find(R"("deviceName":"a\"b\\c")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("nonce":"/////)"), std::string::npos) << json;
    // Some JSON writers escape slashes. Doing so here would change the hashed bytes and the two
    // sides would no longer agree.
    EXPECT_EQ(json.find("\\/"), std::string::npos);
    // The keys come out in sorted order, so deviceID precedes deviceName. The text then does not
    // depend on the order in which fields were encoded.
    EXPECT_TRUE(json.starts_with(
        R"({"deviceID":{"rawValue":"11111111-2222-3333-4444-555555555555"},"deviceName")"));
}

// Each row changes one thing of a valid peer hello; checks run in a fixed
// order, so the first broken rule decides the case.
TEST(PairingContextHandshake, RefusesBadPeerHellosInOrder) {
    struct Case {
        const char* what;
        std::function<void(PairingHello&)> edit;
        PairingErrorCase expected;
    };
    const Case cases[] = {
        {"version 32 and own role: version first",
         [](PairingHello& h) {
             // The role is wrong too, but the version is checked first: under another version the
             // remaining fields could not be relied on to mean the same.
             h.protocolVersion = 32;
             h.role = SessionRole::host;
         },
         PairingErrorCase::protocolVersionMismatch},
        {"own role", [](PairingHello& h) { h.role = SessionRole::host; },
         PairingErrorCase::sameRole},
        {"zero device identifier", [](PairingHello& h) { h.deviceID = DeviceID{}; },
         PairingErrorCase::invalidDeviceID},
        {"our own device identifier", [](PairingHello& h) { h.deviceID = kHostID; },
         PairingErrorCase::invalidDeviceID},
        {"16-byte nonce", [](PairingHello& h) { h.nonce.resize(16); },
         PairingErrorCase::invalidNonce},
        {"blank name", [](PairingHello& h) { h.deviceName = "   "; },
         PairingErrorCase::invalidDeviceName},
        {"line feed in name", [](PairingHello& h) { h.deviceName = "i\nPad"; },
         PairingErrorCase::invalidDeviceName},
        {"31-byte key", [](PairingHello& h) { h.ephemeralPublicKey.resize(31); },
         PairingErrorCase::invalidPublicKey},
    };
    for (const Case& c : cases) {
        // A new host is needed for each row, because the derivation at the end of the row uses up
        // its single handshake.
        PairingContext host = fixedHostContext();
        PairingHello hello = fixedReceiverContext().makeHello();
        c.edit(hello);
        EXPECT_PAIRING_ERROR(host.deriveHandshake(hello), c.expected);
        // Nothing changed: the genuine hello still derives.
        EXPECT_NO_THROW(host.deriveHandshake(fixedReceiverContext().makeHello())) << c.what;
    }
}

// A key of small order agrees on all-zero bytes with every private key, which
// the library refuses only at the agreement: the peer's bad key all the same,
// so it ends as invalidPublicKey with the session's own text, never the
// library's words, and the context stays as it was.
TEST(PairingContextHandshake, SmallOrderKeysAreInvalidPublicKeysAndChangeNothing) {
    // These are 32-byte little-endian X25519 coordinates. They have the right length, so the
    // length check behind the 31-byte case above cannot catch them.
    const char* const keys[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p, as 0
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1, as 1
        // The top bit is ignored: the order-8 points again.
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7",
    };
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        PairingContext host = fixedHostContext();
        PairingHello hello = fixedReceiverContext().makeHello();
        // All else in the hello stays genuine, so the key is the only possible cause of a refusal.
        hello.ephemeralPublicKey = fromHex(key);
        try {
            // Called directly instead of through the macro, because the text shown to the user is
            // checked along with the error case.
            host.deriveHandshake(hello);
            ADD_FAILURE() << "a small-order key was agreed on";
        } catch (const PairingError& error) {
            EXPECT_EQ(error.errorCase(), PairingErrorCase::invalidPublicKey);
            EXPECT_EQ(Failure::of(error).userText, genericFailureText("PairingError", 2));
        } catch (const std::exception& error) {
            // An error type of the crypto layer would end up here, and its message shows what
            // leaked through.
            ADD_FAILURE() << "not a pairing error: " << error.what();
        }
        // The agreement fails late in the derivation, so this confirms that no half-finished
        // handshake was stored before it.
        EXPECT_NO_THROW(host.deriveHandshake(fixedReceiverContext().makeHello()));
    }
}

TEST(PairingContextHandshake, DerivesOnlyOnce) {
    HandshakenPair pair;
    // Even the same genuine hello is refused the second time; the context does not compare it with
    // the one it already used.
    EXPECT_PAIRING_ERROR(pair.host.deriveHandshake(pair.receiver.makeHello()),
                         PairingErrorCase::unexpectedHandshakeMessage);
    // The first handshake is kept: resumption still works against it.
    pair.host.acceptTrustedResumptionProof(
        pair.receiver.makeTrustedResumptionProof(fixedReceiverIdentity()),
        fixedReceiverIdentity().signingPublicKey());
}

TEST(PairingContextCommitment, RevealMustMatchTheCommitment) {
    PairingContext host = fixedHostContext();
    PairingContext receiver = fixedReceiverContext();
    // The commitment and the hello come from the same context, so the digest covers exactly the
    // hello returned by the next call.
    const PairingCommitment commitment = receiver.makeHelloWithCommitment();
    const PairingHello hello = receiver.makeHello();
    EXPECT_EQ(commitment.digest, hello.commitment());
    EXPECT_NO_THROW(host.verifyPeerHello(hello, commitment));

    struct Case {
        const char* what;
        std::function<void(PairingHello&, PairingCommitment&)> edit;
    };
    // Malformed and mismatching input share one error case here, unlike in the derivation, where
    // each broken rule has its own. The hello edits cover version, role, device, name, nonce and
    // key, so a field left out of the checks would show up as a row that passes.
    const Case cases[] = {
        {"commitment version", [](auto&, auto& c) { c.protocolVersion = 34; }},
        {"hello version", [](auto& h, auto&) { h.protocolVersion = 32; }},
        {"role differs from commitment", [](auto& h, auto&) { h.role = SessionRole::host; }},
        {"31-byte digest", [](auto&, auto& c) { c.digest.resize(31); }},
        {"33-byte digest", [](auto&, auto& c) { c.digest.push_back(0); }},
        {"129-byte name", [](auto& h, auto&) { h.deviceName = std::string(129, 'n'); }},
        {"16-byte nonce", [](auto& h, auto&) { h.nonce.resize(16); }},
        {"other name", [](auto& h, auto&) { h.deviceName = "Other"; }},
        {"other nonce byte", [](auto& h, auto&) { h.nonce[0] ^= 1; }},
        {"other key byte", [](auto& h, auto&) { h.ephemeralPublicKey[31] ^= 1; }},
        {"other device", [](auto& h, auto&) { h.deviceID = kHostID; }},
        {"other digest byte", [](auto&, auto& c) { c.digest[31] ^= 1; }},
    };
    for (const Case& c : cases) {
        // Both values are copied, since a row may edit either one.
        PairingHello h = hello;
        PairingCommitment k = commitment;
        c.edit(h, k);
        EXPECT_PAIRING_ERROR(host.verifyPeerHello(h, k), PairingErrorCase::invalidCommitment);
    }
}

TEST(PairingError, CarriesCaseNumberAndName) {
    PairingError error(PairingErrorCase::invalidPINProof);
    // The numbers are pinned because they identify a case outside the enumeration; inserting or
    // moving a case ahead of these would change them.
    EXPECT_EQ(error.caseNumber(), 10);
    // The text joins the type name and the case name with a dot, so it can be told apart from
    // other errors in a log.
    EXPECT_STREQ(error.what(), "PairingError.invalidPINProof");
    EXPECT_EQ(PairingError(PairingErrorCase::unexpectedHandshakeMessage).caseNumber(), 13);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
