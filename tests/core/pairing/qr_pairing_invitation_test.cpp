/*
 * Follows a QR invitation from its creation, through its URL form, to the receiver's advertisement
 * and the host's checks on it. Most tests run a call through errorOf and compare the resulting
 * error case, where an empty result means nothing was thrown. The current time is always passed in
 * as a fixed instant, so expiry limits can be tested exactly without waiting. An advertisement is
 * made from an invitation and verifies only against one with the same identifier and secret.
 */
#include "core/pairing/qr_pairing_invitation.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/crypto/sha256.hpp"
#include "core/support/base64.hpp"
#include "core/support/json_coding.hpp"
#include "tests/core/pairing/pairing_test_fixtures.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace test;
using Clock = QRPairingInvitation::Clock;
using Case = QRPairingInvitationErrorCase;

// Takes a double so that tests can name instants within a second, such as 1059.99. The cast cuts
// off whatever is finer than the clock's tick.
Clock::time_point at(double secondsSince1970) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(secondsSince1970)));
}

// Turns a thrown invitation error into its case, and a normal return into nullopt. Other exception
// types are not caught, so they fail the test instead of passing for an expected case.
std::optional<Case> errorOf(const std::function<void()>& body) {
    try {
        body();
        return std::nullopt;
    } catch (const QRPairingInvitationError& error) {
        return error.errorCase();
    }
}

const Bytes kHostKey = byteRange(0x40, 32);
const Bytes kReceiverKey = byteRange(0x50, 32);

// The lifetime is 60 seconds, so the invitationAt(1000) used in most tests expires at 1060.
QRPairingInvitation invitationAt(double seconds) {
    return QRPairingInvitation::make(kHostKey, at(seconds), 60);
}

TEST(QRPairingInvitation, MakeChecksLifetimeAndKey) {
    // The accepted lifetimes run from 1 to 90 seconds, both included: 0, -5 and 91 are refused.
    EXPECT_EQ(errorOf([] { QRPairingInvitation::make(kHostKey, at(1000), 0); }),
              Case::lifetimeTooLong);
    EXPECT_EQ(errorOf([] { QRPairingInvitation::make(kHostKey, at(1000), 91); }),
              Case::lifetimeTooLong);
    EXPECT_EQ(errorOf([] { QRPairingInvitation::make(kHostKey, at(1000), -5); }),
              Case::lifetimeTooLong);
    // An empty host key is reported with the same case as a bad lifetime, so the case alone does
    // not tell the two apart.
    EXPECT_EQ(errorOf([] { QRPairingInvitation::make({}, at(1000), 60); }), Case::lifetimeTooLong);
    EXPECT_EQ(QRPairingInvitation::make(kHostKey, at(1000), 1).expiresAtSeconds, 1001);
    EXPECT_EQ(QRPairingInvitation::make(kHostKey, at(1000), 90).expiresAtSeconds, 1090);

    QRPairingInvitation invitation = invitationAt(1000.9);
    EXPECT_EQ(invitation.formatVersion, 1);
    EXPECT_EQ(invitation.protocolVersion, 33);
    EXPECT_FALSE(invitation.id.isZero());
    EXPECT_EQ(invitation.secret.size(), 32u);
    EXPECT_EQ(invitation.hostSigningKeyHash, sha256(kHostKey));
    // Both invitations have the same key and the same instant, so the secret cannot be derived
    // from those inputs alone.
    EXPECT_NE(invitation.secret, invitationAt(1000.9).secret);
}

TEST(QRPairingInvitation, ExpiryAndLifetimeBoundaries) {
    QRPairingInvitation invitation = invitationAt(1000.9);  // expires at 1060
    // The fraction of the creation time is dropped: 1000.9 plus 60 gives 1060, not 1061.
    EXPECT_EQ(invitation.expiresAtSeconds, 1060);
    EXPECT_EQ(errorOf([&] { invitation.validate(at(1059.99)); }), std::nullopt);
    // The expiry second itself no longer counts as valid, while 1059.99 still does.
    EXPECT_EQ(errorOf([&] { invitation.validate(at(1060.0)); }), Case::expired);

    // validate also limits the time that remains, because a decoded invitation can carry any
    // expiry. At 1000, an expiry of 1091 leaves 91 seconds, one over the limit, and 1090 is just
    // allowed.
    QRPairingInvitation decoded = invitation;
    decoded.expiresAtSeconds = 1000 + 91;
    EXPECT_EQ(errorOf([&] { decoded.validate(at(1000)); }), Case::lifetimeTooLong);
    decoded.expiresAtSeconds = 1000 + 90;
    EXPECT_EQ(errorOf([&] { decoded.validate(at(1000)); }), std::nullopt);
    decoded.expiresAtSeconds = 1000;
    EXPECT_EQ(errorOf([&] { decoded.validate(at(1000)); }), Case::expired);
    // The true difference between this expiry and an instant before 1970 does not fit in 64 bits.
    // If it wrapped round to a negative number, the invitation would look expired instead of too
    // long-lived.
    decoded.expiresAtSeconds = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(errorOf([&] { decoded.validate(at(-1e9)); }), Case::lifetimeTooLong);
}

// Rows with two faults show which check comes first: the payload's format and sizes, then the
// protocol version, then the expiry. The other rows break a single payload rule, such as the exact
// 32-byte length of the secret and the key hash.
TEST(QRPairingInvitation, ValidationOrder) {
    struct Row {
        const char* what;
        std::function<void(QRPairingInvitation&)> edit;
        Case expected;
    };
    const Row rows[] = {
        {"format 2 and protocol 34: payload first",
         [](auto& i) {
             i.formatVersion = 2;
             i.protocolVersion = 34;
         },
         Case::invalidPayload},
        {"zero identifier", [](auto& i) { i.id = Uuid(); }, Case::invalidPayload},
        {"31-byte secret", [](auto& i) { i.secret.resize(31); }, Case::invalidPayload},
        {"33-byte key hash", [](auto& i) { i.hostSigningKeyHash.push_back(0); },
         Case::invalidPayload},
        {"protocol 32 and expired: version first",
         [](auto& i) {
             i.protocolVersion = 32;
             i.expiresAtSeconds = 0;
         },
         Case::protocolVersionMismatch},
    };
    for (const Row& row : rows) {
        // Each row edits a fresh invitation, so changes do not add up from row to row.
        QRPairingInvitation invitation = invitationAt(1000);
        row.edit(invitation);
        EXPECT_EQ(errorOf([&] { invitation.validate(at(1000)); }), row.expected) << row.what;
    }
}

TEST(QRPairingInvitation, PairingURLRoundTrip) {
    QRPairingInvitation invitation = invitationAt(1000);
    std::string url = invitation.pairingURL(at(1000));
    ASSERT_TRUE(url.starts_with("quorvel://pair/v1/"));
    for (char c : url.substr(18)) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << url;
    }
    // Reading a URL and writing one both check the expiry: 1059 is accepted and 1060 is not.
    EXPECT_EQ(QRPairingInvitation::fromPairingURL(url, at(1059)), invitation);
    EXPECT_EQ(errorOf([&] { QRPairingInvitation::fromPairingURL(url, at(1060)); }), Case::expired);
    EXPECT_EQ(errorOf([&] { invitation.pairingURL(at(1060)); }), Case::expired);

    // The JSON inside is written with sorted keys.
    auto json = base64UrlDecodeUnpadded(url.substr(18));
    // An ASSERT, because the lines below dereference the result and must not run when decoding
    // gave nothing.
    ASSERT_TRUE(json);
    std::string text(json->begin(), json->end());
    EXPECT_TRUE(
        text.starts_with(R"({"expiresAtSeconds":1060,"formatVersion":1,"hostSigningKeyHash":")"))
        << text;
}

// A URL of any size up to the limit parses when its JSON is an invitation;
// unknown members pad it here.
TEST(QRPairingInvitation, URLLengthLimit) {
    QRPairingInvitation invitation = invitationAt(1000);
    // Adds an unknown member of the given length to a valid invitation, so the URL can be
    // lengthened while its JSON still decodes to the same invitation.
    auto urlWithPadding = [&](std::size_t padding) {
        Json object = json::encode(invitation);
        object["padding"] = std::string(padding, 'p');
        return std::string(QRPairingInvitation::urlPrefix) +
               base64UrlEncodeUnpadded(asBytes(json::dump(object)));
    };
    // Adding one JSON byte lengthens the URL by one or two characters, so a given length could be
    // stepped over. 1024 can be reached: without the 18-character prefix 1006 characters remain,
    // which is 251 groups of 4 plus 2, the encoding of 754 bytes.
    std::size_t padding = 0;
    while (urlWithPadding(padding).size() < 1024) ++padding;
    std::string atLimit = urlWithPadding(padding);
    ASSERT_EQ(atLimit.size(), 1024u) << "padding lands the URL exactly at the limit";
    EXPECT_EQ(QRPairingInvitation::fromPairingURL(atLimit, at(1000)), invitation);
    // One byte more, 755, encodes to 1007 characters and brings the URL to 1025, the first length
    // past the limit.
    std::string beyond = urlWithPadding(padding + 1);
    ASSERT_GT(beyond.size(), 1024u);
    EXPECT_EQ(errorOf([&] { QRPairingInvitation::fromPairingURL(beyond, at(1000)); }),
              Case::invalidPayload);
}

TEST(QRPairingInvitation, MalformedURLsAreInvalidPayload) {
    std::string url = invitationAt(1000).pairingURL(at(1000));
    std::string body = url.substr(18);
    // The rows cover an empty body, characters outside the URL-safe alphabet, padding, a scheme in
    // capitals, a leading space, and valid Base64 that holds an array or no JSON at all. The row
    // with the division cuts the body to one character more than a multiple of 4, a length no
    // Base64 text has, since a single character carries only 6 bits.
    const std::string bad[] = {
        "quorvel://pair/v1/",
        "quorvel://pair/v1/" + body.substr(0, 10) + "+" + body.substr(10),
        "quorvel://pair/v1/" + body + "=",
        "QUORVEL://pair/v1/" + body,
        " " + url,
        "quorvel://pair/v1/" + body.substr(0, (body.size() / 4) * 4 + 1),
        "quorvel://pair/v1/" + base64UrlEncodeUnpadded(asBytes("[1,2,3]")),
        "quorvel://pair/v1/" + base64UrlEncodeUnpadded(asBytes("not json")),
        "quorvel://pair/v1/" + body.substr(0, 8) + "\xc3\xa9" + body.substr(8),
    };
    for (const std::string& text : bad) {
        EXPECT_EQ(errorOf([&] { QRPairingInvitation::fromPairingURL(text, at(1000)); }),
                  Case::invalidPayload)
            << text;
    }
}

TEST(QRPairingInvitation, AdvertisementVerifiesAndBindsTheReceiver) {
    QRPairingInvitation invitation = invitationAt(1000);
    // The checks come in two stages. verifyAdvertisement needs no knowledge of the receiver, while
    // verifyReceiverBinding takes the receiver's identifier and key and checks that the
    // advertisement was made for them.
    QRPairingAdvertisement ad = invitation.makeAdvertisement(kReceiverID, kReceiverKey, at(1001));
    EXPECT_EQ(ad.invitationID, invitation.id);
    EXPECT_EQ(ad.expiresAtSeconds, invitation.expiresAtSeconds);
    EXPECT_EQ(ad.receiverBinding.size(), 32u);
    EXPECT_EQ(errorOf([&] { invitation.verifyAdvertisement(ad, at(1002)); }), std::nullopt);
    EXPECT_EQ(
        errorOf([&] { invitation.verifyReceiverBinding(kReceiverID, kReceiverKey, ad, at(1002)); }),
        std::nullopt);
    EXPECT_EQ(decodeJsonText<QRPairingAdvertisement>(encodeJsonText(ad)), ad);
    EXPECT_EQ(std::hash<QRPairingAdvertisement>{}(ad), std::hash<QRPairingAdvertisement>{}(ad));

    // An empty receiver key is refused while the advertisement is being made, so there is nothing
    // to verify afterwards.
    EXPECT_EQ(errorOf([&] { invitation.makeAdvertisement(kReceiverID, {}, at(1001)); }),
              Case::invalidAdvertisement);
    EXPECT_EQ(errorOf([&] { invitation.verifyAdvertisement(ad, at(1060)); }), Case::expired);

    // The method returns the readable text of the binding, unlike the advertisement's field of the
    // same name, which has just 32 bytes. The text is split by newlines, starts with a label and
    // the protocol version, and ends with the expiry and the host key hash. The device identifier
    // is in lower case here, although JSON writes it in upper case.
    std::string binding(
        reinterpret_cast<const char*>(invitation.receiverBinding(kReceiverID, kReceiverKey).data()),
        invitation.receiverBinding(kReceiverID, kReceiverKey).size());
    EXPECT_TRUE(binding.starts_with("Quorvel/qr-receiver-binding/v1\n33\n"));
    EXPECT_NE(binding.find("\naaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee\n"), std::string::npos);
    EXPECT_TRUE(binding.ends_with("\n1060\n" + base64Encode(invitation.hostSigningKeyHash)));
}

TEST(QRPairingInvitation, JsonFormsOfInvitationAndAdvertisement) {
    const Uuid id = *Uuid::parse("0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0");
    // The byte fields are far shorter than validate allows, which shows that coding leaves sizes
    // alone. Keys follow field order here, whereas the JSON inside the URL is sorted.
    const QRPairingInvitation invitation{1, 33, id, Bytes{4, 5, 6}, Bytes{7}, 1060};
    const std::string invitationJson =
        R"({"formatVersion":1,"protocolVersion":33,"id":"0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0",)"
        R"("secret":"BAUG","hostSigningKeyHash":"Bw==","expiresAtSeconds":1060})";
    EXPECT_EQ(encodeJsonText(invitation), invitationJson);
    EXPECT_EQ(decodeJsonText<QRPairingInvitation>(invitationJson), invitation);

    const QRPairingAdvertisement ad{1, 33, id, Bytes{1, 2}, 1060, Bytes{3}};
    const std::string adJson =
        R"({"formatVersion":1,"protocolVersion":33,)"
        R"("invitationID":"0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0","receiverBinding":"AQI=",)"
        R"("expiresAtSeconds":1060,"authenticationTag":"Aw=="})";
    EXPECT_EQ(encodeJsonText(ad), adJson);
    EXPECT_EQ(decodeJsonText<QRPairingAdvertisement>(adJson), ad);
}

TEST(QRPairingInvitation, AdvertisementMismatches) {
    QRPairingInvitation invitation = invitationAt(1000);
    const QRPairingAdvertisement ad =
        invitation.makeAdvertisement(kReceiverID, kReceiverKey, at(1001));
    // Each variant changes one thing: otherID keeps the secret and otherSecret keeps the
    // identifier. Both have to match for an advertisement to verify.
    QRPairingInvitation otherID = invitation;
    otherID.id = Uuid::random();
    QRPairingInvitation otherSecret = invitation;
    otherSecret.secret[0] ^= 1;

    // A row either edits the advertisement or swaps the invitation that verifies it. Rows with an
    // empty edit leave the advertisement as it was made.
    struct Row {
        const char* what;
        std::function<void(QRPairingAdvertisement&)> edit;
        const QRPairingInvitation* verifier;
    };
    // All rows must end in the same case, whichever check stops them. The zeroed binding and the
    // single flipped bits keep the right lengths, so a size check alone would let them through.
    const Row rows[] = {
        {"format 2", [](auto& a) { a.formatVersion = 2; }, &invitation},
        {"protocol 32", [](auto& a) { a.protocolVersion = 32; }, &invitation},
        {"other invitation", [](auto&) {}, &otherID},
        {"same identifier, other secret", [](auto&) {}, &otherSecret},
        {"other expiry", [](auto& a) { a.expiresAtSeconds += 1; }, &invitation},
        {"31-byte binding", [](auto& a) { a.receiverBinding.resize(31); }, &invitation},
        {"33-byte tag", [](auto& a) { a.authenticationTag.push_back(0); }, &invitation},
        {"zero binding", [](auto& a) { a.receiverBinding = Bytes(32, 0); }, &invitation},
        {"altered binding byte", [](auto& a) { a.receiverBinding[9] ^= 1; }, &invitation},
        {"altered tag byte", [](auto& a) { a.authenticationTag[31] ^= 1; }, &invitation},
    };
    for (const Row& row : rows) {
        QRPairingAdvertisement edited = ad;
        row.edit(edited);
        EXPECT_EQ(errorOf([&] { row.verifier->verifyAdvertisement(edited, at(1002)); }),
                  Case::invalidAdvertisement)
            << row.what;
    }

    // The advertisement is unaltered in these three calls and only the claimed identifier or key
    // is wrong, so the error names the receiver's identity and not the advertisement.
    EXPECT_EQ(
        errorOf([&] { invitation.verifyReceiverBinding(kHostID, kReceiverKey, ad, at(1002)); }),
        Case::unexpectedReceiverIdentity);
    EXPECT_EQ(
        errorOf([&] { invitation.verifyReceiverBinding(kReceiverID, kHostKey, ad, at(1002)); }),
        Case::unexpectedReceiverIdentity);
    EXPECT_EQ(errorOf([&] { invitation.verifyReceiverBinding(kReceiverID, {}, ad, at(1002)); }),
              Case::unexpectedReceiverIdentity);
    // The host passes the instant it accepted the advertisement, so a later expiry does not matter.
    EXPECT_EQ(
        errorOf([&] { invitation.verifyReceiverBinding(kReceiverID, kReceiverKey, ad, at(1002)); }),
        std::nullopt);
}

TEST(QRPairingInvitation, HostKeyCheck) {
    QRPairingInvitation invitation = invitationAt(1000);
    // The invitation holds the SHA-256 of the host key, not the key itself. This check takes no
    // time argument, so expiry plays no part in it.
    EXPECT_EQ(errorOf([&] { invitation.verifyHostSigningKey(kHostKey); }), std::nullopt);
    EXPECT_EQ(errorOf([&] { invitation.verifyHostSigningKey(kReceiverKey); }),
              Case::unexpectedHostIdentity);
}

TEST(QRPairingInvitationError, Texts) {
    // The status number is shown in brackets at the end of the text, sign included.
    EXPECT_EQ(QRPairingInvitationError::randomGenerationFailed(-25291).description(),
              "QR 초대 난수를 만들지 못했습니다(-25291).");
    EXPECT_EQ(QRPairingInvitationError(Case::expired).description(),
              "QR 초대가 만료되었습니다. 컴퓨터에서 새 QR을 만드세요.");
    EXPECT_EQ(QRPairingInvitationError::randomGenerationFailed(1),
              QRPairingInvitationError::randomGenerationFailed(1));
    // Equality covers the status number as well as the case, so two random generation failures
    // with different numbers are different errors.
    EXPECT_FALSE(QRPairingInvitationError::randomGenerationFailed(1) ==
                 QRPairingInvitationError::randomGenerationFailed(2));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
