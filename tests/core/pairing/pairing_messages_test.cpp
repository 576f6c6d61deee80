/*
 * Pins the JSON form of the pairing messages. Values go through encodeJsonText and decodeJsonText
 * and must come back equal, while exact strings fix key names, key order and Base64 text. The
 * strings are needed because a round trip alone would still pass if a key were renamed in both
 * directions. Later tests cover absent proofs, input that decoding refuses, and the equality
 * operators on which the round trips rely.
 */
#include "core/pairing/pairing_messages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/pairing/pairing_transcript.hpp"
#include "core/support/json_coding.hpp"
#include "tests/core/pairing/pairing_test_fixtures.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace test;

// Gives the same bytes on every call, so two messages built separately around it can be compared
// for equality.
TrustedResumptionProof proof() {
    return TrustedResumptionProof{33, SessionRole::receiver, Bytes(32, 1), Bytes(64, 2)};
}

// Goes through text rather than stopping at a Json value, so dumping and parsing are covered along
// with the field coders.
template <class T>
T roundTrip(const T& value) {
    return decodeJsonText<T>(encodeJsonText(value));
}

TEST(PairingMessages, RoundTripThroughJSON) {
    // Each byte field has its own fill value. If the nonce (3) and the ephemeral key (4) were
    // swapped on one side of the coding, equality would fail.
    PairingHello hello{33, SessionRole::host, kHostID, kHostName, Bytes(32, 3), Bytes(32, 4)};
    EXPECT_EQ(roundTrip(hello), hello);
    EXPECT_EQ(roundTrip(PairingCommitment{33, SessionRole::receiver, Bytes(32, 5)}),
              (PairingCommitment{33, SessionRole::receiver, Bytes(32, 5)}));
    EXPECT_EQ(roundTrip(PairingPINProof{33, SessionRole::host, Bytes(32, 6)}),
              (PairingPINProof{33, SessionRole::host, Bytes(32, 6)}));
    EXPECT_EQ(roundTrip(PairingPINResponse{33, SessionRole::receiver, true, Bytes(32, 7)}),
              (PairingPINResponse{33, SessionRole::receiver, true, Bytes(32, 7)}));
    EXPECT_EQ(roundTrip(PairingConfirmation{SessionRole::host, Bytes(32, 8)}),
              (PairingConfirmation{SessionRole::host, Bytes(32, 8)}));
    IdentityClaim claim{SessionRole::receiver, Bytes(32, 9), Bytes(64, 10), Bytes(32, 11)};
    EXPECT_EQ(roundTrip(claim), claim);
    TrustedResumptionRequest request{33, proof()};
    EXPECT_EQ(roundTrip(request), request);
    TrustedResumptionResponse response{33, true, proof()};
    EXPECT_EQ(roundTrip(response), response);
}

TEST(PairingMessages, EncodeEveryKeyWithBase64Bytes) {
    // The fill bytes pin the Base64 alphabet: 0xff bytes come out as '/', which the URL-safe
    // alphabet would write as '_'. The last two of the 32 bytes form the closing group "//8=".
    Json hello = json::encode(
        PairingHello{33, SessionRole::receiver, kReceiverID, "n", Bytes(32, 0xff), Bytes(32, 0)});
    EXPECT_EQ(
        json::dump(hello),
        R"({"protocolVersion":33,"role":"receiver","deviceID":{"rawValue":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},"deviceName":"n","nonce":"//////////////////////////////////////////8=","ephemeralPublicKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})");
    Json claim =
        json::encode(IdentityClaim{SessionRole::host, Bytes(32, 1), Bytes(64, 2), Bytes(32, 3)});
    // Base64 writes 4 characters for each started group of 3 bytes. 32 bytes need 11 groups, so 44
    // characters with one '='; 64 bytes need 22 groups, so 88 characters with two.
    EXPECT_EQ(claim["signingPublicKey"].get<std::string>().size(), 44u);
    EXPECT_TRUE(claim["signingPublicKey"].get<std::string>().ends_with("="));
    EXPECT_EQ(claim["signature"].get<std::string>().size(), 88u);
    EXPECT_TRUE(claim["signature"].get<std::string>().ends_with("=="));
}

TEST(PairingMessages, EveryMessageKeepsItsKeysInFieldOrder) {
    // Decoding does not check sizes, so short arrays keep the expected text readable. The lengths
    // 3, 2 and 1 used in the first three messages give zero, one and two padding characters.
    test::expectGolden(PairingCommitment{33, SessionRole::receiver, Bytes{1, 2, 3}},
                       R"({"protocolVersion":33,"role":"receiver","digest":"AQID"})");
    test::expectGolden(PairingPINProof{33, SessionRole::host, Bytes{4, 5}},
                       R"({"protocolVersion":33,"role":"host","authenticationTag":"BAU="})");
    test::expectGolden(
        PairingPINResponse{33, SessionRole::receiver, true, Bytes{6}},
        R"({"protocolVersion":33,"role":"receiver","accepted":true,"authenticationTag":"Bg=="})");
    test::expectGolden(PairingConfirmation{SessionRole::host, Bytes{7, 8, 9}},
                       R"({"role":"host","authenticationTag":"BwgJ"})");
    test::expectGolden(IdentityClaim{SessionRole::receiver, Bytes{1}, Bytes{2}, Bytes{3}},
                       R"({"role":"receiver","signingPublicKey":"AQ==","signature":"Ag==",)"
                       R"("channelBindingTag":"Aw=="})");
    // One string serves the bare proof and both messages that contain it, so nesting may not
    // change the proof's keys or their order.
    const std::string proofJson =
        R"({"protocolVersion":33,"role":"receiver","signingPublicKey":"AQ==","signature":"Ag=="})";
    const TrustedResumptionProof shortProof{33, SessionRole::receiver, Bytes{1}, Bytes{2}};
    test::expectGolden(shortProof, proofJson);
    test::expectGolden(TrustedResumptionRequest{33, shortProof},
                       R"({"protocolVersion":33,"proof":)" + proofJson + "}");
    test::expectGolden(TrustedResumptionResponse{33, true, shortProof},
                       R"({"protocolVersion":33,"accepted":true,"proof":)" + proofJson + "}");

    // The bytes 1 to 4 are all different, so a transcript that exchanged the two hellos, or the
    // nonce and key inside one of them, would not match the text.
    PairingHello host{33, SessionRole::host, kHostID, "h", Bytes{1}, Bytes{2}};
    PairingHello receiver{33, SessionRole::receiver, kReceiverID, "r", Bytes{3}, Bytes{4}};
    test::expectGolden(
        PairingTranscript{host, receiver},
        R"({"host":{"protocolVersion":33,"role":"host",)"
        R"("deviceID":{"rawValue":"11111111-2222-3333-4444-555555555555"},"deviceName":"h",)"
        R"("nonce":"AQ==","ephemeralPublicKey":"Ag=="},)"
        R"("receiver":{"protocolVersion":33,"role":"receiver",)"
        R"("deviceID":{"rawValue":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},"deviceName":"r",)"
        R"("nonce":"Aw==","ephemeralPublicKey":"BA=="}})");
}

TEST(PairingMessages, AbsentProofsAreLeftOutAndNullReadsAsAbsent) {
    // An empty optional drops its key instead of writing null.
    EXPECT_EQ(encodeJsonText(TrustedResumptionRequest{33, std::nullopt}),
              R"({"protocolVersion":33})");
    EXPECT_EQ(encodeJsonText(TrustedResumptionResponse{33, false, std::nullopt}),
              R"({"protocolVersion":33,"accepted":false})");
    // Reading is more lenient than writing: a missing key and an explicit null both give an empty
    // optional, and the two results compare equal.
    auto absent = decodeJsonText<TrustedResumptionRequest>(R"({"protocolVersion":33})");
    auto null = decodeJsonText<TrustedResumptionRequest>(R"({"protocolVersion":33,"proof":null})");
    EXPECT_FALSE(absent.proof);
    EXPECT_EQ(absent, null);
    // Only the proof differs here, so equality has to look inside the optional and not stop at the
    // version and the accepted flag.
    EXPECT_NE((TrustedResumptionResponse{33, true, std::nullopt}),
              (TrustedResumptionResponse{33, true, proof()}));
}

TEST(PairingMessages, DecodingChecksTypesButNotSizes) {
    // A 16-byte nonce decodes; the pairing context rejects it later.
    auto hello = decodeJsonText<PairingHello>(
        R"({"protocolVersion":32,"role":"host","deviceID":{"rawValue":"11111111-2222-3333-4444-555555555555"},"deviceName":"","nonce":"AAAAAAAAAAAAAAAAAAAAAA==","ephemeralPublicKey":"","comment":"ignored"})");
    // The nonce text is 22 characters and "==", that is 7 full groups and 1 extra byte... 24
    // characters stand for 18 bytes less 2 for the padding, which leaves 16. Protocol version 32
    // and the unknown "comment" member do not stop decoding either.
    EXPECT_EQ(hello.nonce.size(), 16u);
    EXPECT_EQ(hello.protocolVersion, 32);

    const char* failures[] = {
        R"({"role":"Host","authenticationTag":""})",             // role in capitals
        R"({"role":"host"})",                                    // missing key
        R"({"role":"host","authenticationTag":5})",              // wrong JSON type
        R"({"role":"host","authenticationTag":"not base64!"})",  // bad base64
        R"({"role":"observer","authenticationTag":""})",         // unknown role
    };
    for (const char* text : failures) {
        // Each kind of bad input has to surface as JsonCodingError. A parser or type exception of
        // another class escaping from the decoder would fail the test.
        EXPECT_THROW(decodeJsonText<PairingConfirmation>(text), JsonCodingError) << text;
    }
}

TEST(PairingMessages, EqualityComparesEveryField) {
    IdentityClaim a{SessionRole::host, Bytes(32, 1), Bytes(64, 2), Bytes(32, 3)};
    IdentityClaim b = a;
    // Flips one bit in the last byte of the last field, so a comparison that skipped that field or
    // stopped early would be noticed.
    b.channelBindingTag[31] ^= 1;
    EXPECT_NE(a, b);
    // Role names match by exact case. "Receiver" gives an empty result, just as the decoder above
    // refuses "Host".
    EXPECT_EQ(sessionRoleFromRawValue("receiver"), SessionRole::receiver);
    EXPECT_FALSE(sessionRoleFromRawValue("Receiver"));
    EXPECT_EQ(rawValue(SessionRole::host), "host");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
