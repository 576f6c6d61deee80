/*
 * Pins the exact bytes that pairing produces for fixed keys, nonces and names, from the hello's
 * JSON to sealed control and video records. Comparing the two sides only with each other would
 * miss a change made to both alike, so the results are also compared with constants. The first
 * tests run a host and receiver pair through the handshake, the code path and trusted resumption,
 * checking intermediate values on the way, so the first mismatch points to the step that changed.
 * The last test starts from the pinned session key and needs no handshake.
 */
#include <gtest/gtest.h>

#include "core/crypto/directional_session_keys.hpp"
#include "core/crypto/domain_labels.hpp"
#include "core/crypto/ordered_session_cipher.hpp"
#include "core/crypto/video_frame_protector.hpp"
#include "core/pairing/pairing_context.hpp"
#include "core/pairing/pairing_transcript.hpp"
#include "core/support/json_coding.hpp"
#include "tests/core/pairing/pairing_test_fixtures.hpp"

namespace quorvel {

// Gives the tests two intermediate keys that the exchanged messages do not carry. With them, a
// changed derivation can be told apart from a changed tag computation.
struct PairingContextInspector {
    // The context must have derived its handshake, because the optional state is dereferenced
    // without a check.
    static Bytes handshakeKey(const PairingContext& context) {
        auto bytes = context.handshake_->key.bytes();
        return Bytes(bytes.begin(), bytes.end());
    }
    // The transcript hash goes in along with the code, so the same six digits give a different key
    // in another session.
    static Bytes codeKey(const PairingCode& code, ByteView transcriptHash) {
        auto key = PairingContext::pinKey(code, transcriptHash);
        // The key is a local object, so its bytes are copied out before it is destroyed.
        return Bytes(key.bytes().begin(), key.bytes().end());
    }
};

namespace QUORVEL_TEST_FILE {

using namespace test;

// Every value below was computed once by an independent implementation
// (Python's hashlib, hmac and the "cryptography" package, from the labels and
// the fixed inputs in pairing_test_fixtures.hpp) and reviewed; a change to any
// of them breaks pairing with every peer already in the field.
namespace golden {
// The expected text keeps Hangul as raw UTF-8 and escapes only the quotes in the name. It is the
// input of the commitment, so a change of spacing, escaping or key order would alter the digest
// below too.
constexpr const char* receiverHelloJSON =
    R"({"deviceID":{"rawValue":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},"deviceName":"김의 iPad \"Pro\"","ephemeralPublicKey":"3CzKMejkO72R3/fkdcyjNH60eBB9W9dlq6SuSjDDXUQ=","nonce":"ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=","protocolVersion":33,"role":"receiver"})";
constexpr const char* commitment =
    "0856ed00f6cde084cca01dc88dce11d7049dbabcd944ae4d2a4ec478eaf743bf";
// Both hellos feed this hash, and the code key, the identity bindings and the channel keys depend
// on it in turn. If it differs, look here first before the later values.
constexpr const char* transcriptHash =
    "f6ca758f4ca7bdff32ce71a7f3d3fa2e7eb35130796f1f43633c7a7bf7bcd4f0";
constexpr const char* handshakeKey =
    "e2a30b888f7ed6cbcb494764e600728f4d05d73483da7bb7af8cd8a9afa45c4c";
constexpr const char* codeKey = "553b40b8c827721be81a1b843351d095c016a53644028c1b3b94d3f222acc2a0";
constexpr const char* sessionKey =
    "fc59755d03da8d11cc63affd79d73356123b18e7d369f776aaec3488d0009008";
constexpr const char* pinProofTag =
    "d09989aef32958b2ae98793556a62f2213445ae32afd1a17ce4bed08eb07e991";
constexpr const char* pinResponseTag =
    "f1d116db179002ff61f9072fcb755c639995aee62bc925937a191d1fb7c26dd0";
// The two confirmations come from the same secrets and differ by role, so neither side can pass
// off the other's tag as its own.
constexpr const char* hostConfirmation =
    "dbcd892a0e40e780dab490c6626149bf26d76ef75938fc70a67f52cbef73ab67";
constexpr const char* receiverConfirmation =
    "2000c67ca5ce79519e39694ed6e2bcfc6f0efa34c66e9f5d5c0cac508f4b4571";
constexpr const char* hostIdentityPublicKey =
    "174553b456dddfc6908ecab1c101fe6ab21e2baa0617795b7d43a63482993fd5";
constexpr const char* hostIdentitySignature =
    "182ffd728954a43b6b54d90845bc427277a0aa714bd17452c5524c3d6061b35b5caca5135dd1149fef3f9c1e93c3c7"
    "6aac029e2f946065fb3b62031df1cfbe06";
constexpr const char* hostIdentityBinding =
    "f90dec8406c410de3d554551a56cf3a167963b48d05d72c164470dda29fdf572";
constexpr const char* hostResumptionSignature =
    "d1d8fefb24e3114ead7709f7c828182bc243e8324d2947ad77ba00e45b27d0242af1c8078690af17991269eb7978dc"
    "4aaaa0276acf32eae9a952c6f425f6d200";
constexpr const char* receiverIdentityPublicKey =
    "cd14b37f956e953194ff7fb73b3d81dcc561d61a7538094b7c3e1a643ee5f3aa";
constexpr const char* receiverIdentitySignature =
    "1301cacef1ad66e2ebf14ea3be0d326c0ca3f1ad85b72aa086b31992d9b7a5e748cff9671379ae47b0bdebfa4add8b"
    "36abb85d6270fd672890588c438d618c06";
constexpr const char* receiverIdentityBinding =
    "2ff27af54a5849ecc22e2e67d8dc820caa7a662eaee5c5a7e6b87af49e0f987e";
constexpr const char* receiverResumptionSignature =
    "ac08dde7d733a2b0690df3636b797782a44022b9eea9bd7edff56faf1056d37608105b604f9d9a7d4505f5c4ef2405"
    "329181a7c92964afa89cfe4427e524a30d";
// Resumption reaches its own session key from the same handshake, without the code.
constexpr const char* resumptionSessionKey =
    "487efb87310ab4d769bf7bacc4a499a1e2d81d09664d0826130f505dc661cd15";
// One session key yields a separate key for each direction and kind of traffic, so records of one
// channel do not open on another.
constexpr const char* hostToReceiverControl =
    "513f179f22823816f3002bd612d8abcaaa024151eebbbf4959a4ea11fb9a16bc";
constexpr const char* receiverToHostControl =
    "55b6223a72228f80287da14a3c87477caabb1242cf3b3f8efa7a8bb27dcafe71";
constexpr const char* hostToReceiverVideo =
    "1d28ff2787f155cc2c763ded4ca057b3b74c9cdf27edbe91bace9e74b4659337";
constexpr const char* hostToReceiverAudio =
    "78612112ce56fa311828c49d777811e93cc90a66df99f1a828052428e42c5e6c";
// Host-to-receiver, sequence 0, empty associated data, plaintext {"ping":{"sequence":1}}.
constexpr const char* sealedControlRecord =
    "000000000000000058a472b9ff9e268f5400f4f5321baeac3338c67b4d12eefded9a260b880748957f80d472c6c8"
    "df";
// Video key, prefix 1, frame sequence 7, frame "encoded frame", associated data "frame metadata".
constexpr const char* sealedVideoFrame =
    "20360052ce131967d9eabbf893013cf1921db3c06abba22b70876d4481";
}  // namespace golden

std::string hexOf(const SymmetricKey& key) {
    // The key type exposes raw bytes only through a call, so this keeps the comparisons below
    // short.
    return hexString(key.bytes());
}

TEST(PairingGoldenVectors, HandshakeValuesMatchOnBothSides) {
    HandshakenPair pair;
    EXPECT_EQ(json::canonicalDump(json::encode(pair.receiver.makeHello())),
              golden::receiverHelloJSON);
    // The digest is computed from the hello whose text was just compared. If both checks fail, the
    // encoding changed; if only this one fails, the hashing did.
    EXPECT_EQ(hexString(pair.receiver.makeHelloWithCommitment().digest), golden::commitment);
    EXPECT_EQ(hexString(pair.hostHandshake.transcriptHash), golden::transcriptHash);
    EXPECT_EQ(hexString(pair.receiverHandshake.transcriptHash), golden::transcriptHash);
    // Each side combines its own private key with the peer's public key, and the results must be
    // equal.
    EXPECT_EQ(hexString(PairingContextInspector::handshakeKey(pair.host)), golden::handshakeKey);
    EXPECT_EQ(hexString(PairingContextInspector::handshakeKey(pair.receiver)),
              golden::handshakeKey);
    // The displayed code is derived from the fixed fixture inputs, so it can be compared with a
    // constant.
    EXPECT_EQ(pair.receiverHandshake.displayedCode, kCode);
    EXPECT_FALSE(pair.hostHandshake.displayedCode);
}

TEST(PairingGoldenVectors, CodePathConfirmationsAndClaims) {
    HandshakenPair pair;
    // Only the transcript hash and the code enter this key, so it can be computed here before any
    // proof has been exchanged.
    EXPECT_EQ(hexString(PairingContextInspector::codeKey(kCode, pair.hostHandshake.transcriptHash)),
              golden::codeKey);

    // The code is typed with a space, and the tag must still match the one computed from the plain
    // number.
    PairingPINProof proof = pair.host.makePINProof("012 345");
    EXPECT_EQ(hexString(proof.authenticationTag), golden::pinProofTag);
    // An accepting response can be made only after the proof has been verified. A throw in this
    // bare call fails the test.
    pair.receiver.verifyPINProof(proof);
    PairingPINResponse response = pair.receiver.makePINResponse(true);
    EXPECT_EQ(hexString(response.authenticationTag), golden::pinResponseTag);
    // Fatal on failure, because everything below needs the host's established secrets and would
    // only add follow-on errors.
    ASSERT_TRUE(pair.host.verifyPINResponse(response));

    PairingSecrets hostSecrets = pair.host.establishedSecrets();
    EXPECT_EQ(hexOf(hostSecrets.sessionKey), golden::sessionKey);
    EXPECT_EQ(hostSecrets, pair.receiver.establishedSecrets());

    PairingConfirmation hostConfirmation = pair.host.makeConfirmation();
    PairingConfirmation receiverConfirmation = pair.receiver.makeConfirmation();
    EXPECT_EQ(hexString(hostConfirmation.authenticationTag), golden::hostConfirmation);
    EXPECT_EQ(hexString(receiverConfirmation.authenticationTag), golden::receiverConfirmation);
    // Each confirmation goes to the opposite side, since a verifier refuses one that carries its
    // own role.
    pair.receiver.verifyConfirmation(hostConfirmation);
    pair.host.verifyConfirmation(receiverConfirmation);

    IdentityClaim hostClaim = pair.host.makeIdentityClaim(fixedHostIdentity());
    EXPECT_EQ(hexString(hostClaim.signingPublicKey), golden::hostIdentityPublicKey);
    // A signature can be pinned only because signing is deterministic here: the same key and input
    // give the same bytes each time.
    EXPECT_EQ(hexString(hostClaim.signature), golden::hostIdentitySignature);
    // The binding covers the public key and the signature, so it fails along with them if either
    // of the two checks above fails.
    EXPECT_EQ(hexString(hostClaim.channelBindingTag), golden::hostIdentityBinding);
    IdentityClaim receiverClaim = pair.receiver.makeIdentityClaim(fixedReceiverIdentity());
    EXPECT_EQ(hexString(receiverClaim.signingPublicKey), golden::receiverIdentityPublicKey);
    EXPECT_EQ(hexString(receiverClaim.signature), golden::receiverIdentitySignature);
    EXPECT_EQ(hexString(receiverClaim.channelBindingTag), golden::receiverIdentityBinding);
    // Matching constants alone would not show that the peer accepts the claims, so each one is
    // also verified by the other side.
    pair.receiver.verifyIdentityClaim(hostClaim);
    pair.host.verifyIdentityClaim(receiverClaim);
}

TEST(PairingGoldenVectors, TrustedResumption) {
    HandshakenPair pair;
    TrustedResumptionProof receiverProof =
        pair.receiver.makeTrustedResumptionProof(fixedReceiverIdentity());
    EXPECT_EQ(hexString(receiverProof.signature), golden::receiverResumptionSignature);
    // The peer's key is taken from the constants and not from the fixture identity, so the pinned
    // public key is tested by a real verification as well.
    pair.host.acceptTrustedResumptionProof(receiverProof,
                                           fromHex(golden::receiverIdentityPublicKey));
    TrustedResumptionProof hostProof = pair.host.makeTrustedResumptionProof(fixedHostIdentity());
    // The host signs after it has accepted the receiver's proof, and the signature must not depend
    // on that order of events beyond the shared handshake.
    EXPECT_EQ(hexString(hostProof.signature), golden::hostResumptionSignature);
    pair.receiver.acceptTrustedResumptionProof(hostProof, fromHex(golden::hostIdentityPublicKey));

    EXPECT_EQ(hexOf(pair.host.establishedSecrets().sessionKey), golden::resumptionSessionKey);
    // One side is made a std::string so that the contents are compared; two character pointers
    // would be compared by address.
    EXPECT_NE(golden::resumptionSessionKey, std::string(golden::sessionKey));
    EXPECT_EQ(pair.host.establishedSecrets(), pair.receiver.establishedSecrets());
}

TEST(PairingGoldenVectors, ChannelKeysAndSealedRecords) {
    // Starting from constants keeps this test independent of the pairing steps: if it fails alone,
    // the fault lies in the channel keys or the ciphers.
    SymmetricKey sessionKey(fromHex(golden::sessionKey));
    DirectionalSessionKeys keys(sessionKey, fromHex(golden::transcriptHash));
    EXPECT_EQ(hexOf(keys.hostToReceiverControl), golden::hostToReceiverControl);
    EXPECT_EQ(hexOf(keys.receiverToHostControl), golden::receiverToHostControl);
    EXPECT_EQ(hexOf(keys.hostToReceiverVideo), golden::hostToReceiverVideo);
    EXPECT_EQ(hexOf(keys.hostToReceiverAudio), golden::hostToReceiverAudio);

    OrderedSessionCipher hostSend(keys.hostToReceiverControl,
                                  domain_labels::kHostControlNoncePrefix);
    Bytes record = hostSend.seal(asBytes(R"({"ping":{"sequence":1}})"));
    // The 47 bytes are eight leading bytes for sequence 0, 23 bytes of encrypted text and 16 bytes
    // of overhead. The sequence number travels in the clear at the front.
    EXPECT_EQ(hexString(record), golden::sealedControlRecord);
    // A second cipher with the same key and prefix stands for the other end. It starts with no
    // history, so it must accept sequence 0 as its first record.
    OrderedSessionCipher receiverReceive(keys.hostToReceiverControl,
                                         domain_labels::kHostControlNoncePrefix);
    EXPECT_EQ(receiverReceive.open(record), toBytes(R"({"ping":{"sequence":1}})"));

    VideoFrameProtector video(keys.hostToReceiverVideo, 1);
    Bytes frame = video.seal(asBytes("encoded frame"), 7, asBytes("frame metadata"));
    // The result is 29 bytes, 13 for the frame and 16 of overhead, so unlike a control record it
    // does not carry its sequence number.
    EXPECT_EQ(hexString(frame), golden::sealedVideoFrame);
    // The caller must supply the same sequence number and associated data again, because neither
    // can be read from the sealed frame.
    EXPECT_EQ(video.open(frame, 7, asBytes("frame metadata")), toBytes("encoded frame"));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
