/*
 * Creates, encodes, parses and checks short-lived QR invitations and the advertisement that
 * answers one. The host calls make and pairingURL; fromPairingURL gives the receiver the same
 * value, secret included, and makeAdvertisement answers with two HMACs keyed by that secret. The
 * host checks the tag with verifyAdvertisement and, once it knows the receiver's signing key, the
 * identity with verifyReceiverBinding. The receiver compares the host's key with the hash from the
 * QR code. Both ends must build the HMAC texts byte for byte alike.
 */
#include "core/pairing/qr_pairing_invitation.hpp"

#include <openssl/rand.h>

#include <algorithm>

#include "core/crypto/constant_time.hpp"
#include "core/crypto/domain_labels.hpp"
#include "core/crypto/hmac.hpp"
#include "core/crypto/sha256.hpp"
#include "core/pairing/pairing_messages.hpp"
#include "core/support/base64.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {
namespace {

using Case = QRPairingInvitationErrorCase;

[[noreturn]] void fail(Case c) {
    throw QRPairingInvitationError(c);
}

// Rounds down, also before 1970: 1000.9 seconds count as 1000, so an invitation made then for 60
// seconds expires at 1060.
std::int64_t wholeSecondsSince1970(QRPairingInvitation::Clock::time_point now) {
    return std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
}

// Lines joined by single line feeds, none after the last.
Bytes joinedLines(std::initializer_list<std::string> lines) {
    std::string text;
    bool first = true;
    for (const std::string& line : lines) {
        // The separator keeps neighbouring fields apart: "12", "3" and "1", "23" give different
        // texts and so different HMACs.
        if (!first) text += '\n';
        text += line;
        first = false;
    }
    return toBytes(text);
}

bool isBase64UrlCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

std::optional<Bytes> decodeBase64Url(std::string_view text) {
    // Refuses '+', '/' and '=' before the translation below, so only the unpadded URL alphabet is
    // accepted.
    if (text.empty() || !std::all_of(text.begin(), text.end(), isBase64UrlCharacter)) {
        return std::nullopt;
    }
    // Standard Base64 comes in groups of four characters, so the translated text is padded up to
    // that: 43 characters get one '=', 42 get two.
    std::string standard(text);
    std::replace(standard.begin(), standard.end(), '-', '+');
    std::replace(standard.begin(), standard.end(), '_', '/');
    while (standard.size() % 4 != 0) standard += '=';
    return base64Decode(standard);
}

}  // namespace

QRPairingInvitation QRPairingInvitation::make(ByteView hostSigningPublicKey, Clock::time_point now,
                                              std::int64_t lifetimeSeconds) {
    // The range agrees with validate: 90 seconds from second 1000 expires at 1090, which leaves
    // exactly the permitted maximum, while a lifetime of 0 would count as expired at once.
    if (lifetimeSeconds < 1 || lifetimeSeconds > maximumLifetimeSeconds ||
        hostSigningPublicKey.empty()) {
        fail(Case::lifetimeTooLong);
    }
    Bytes secret(secretByteCount);
    // RAND_bytes reports success with 1 only; on any other result no invitation is made, because
    // the secret keys both HMACs.
    if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
        throw QRPairingInvitationError::randomGenerationFailed(-1);
    }
    // The values follow the declaration order of the fields. The invitation carries the SHA-256 of
    // the host's key, not the key itself.
    return QRPairingInvitation{currentFormatVersion,
                               PairingHello::currentProtocolVersion,
                               Uuid::random(),
                               std::move(secret),
                               sha256(hostSigningPublicKey),
                               wholeSecondsSince1970(now) + lifetimeSeconds};
}

// Runs first wherever an invitation is turned into a URL or used for an advertisement, and last
// when one is parsed, so those steps can count on a 32-byte secret and host key hash. The first
// failing check decides the error case.
void QRPairingInvitation::validate(Clock::time_point now) const {
    if (formatVersion != currentFormatVersion || id.isZero() || secret.size() != secretByteCount ||
        hostSigningKeyHash.size() != hostSigningKeyHashByteCount) {
        fail(Case::invalidPayload);
    }
    if (protocolVersion != PairingHello::currentProtocolVersion)
        fail(Case::protocolVersionMismatch);
    const std::int64_t nowSeconds = wholeSecondsSince1970(now);
    // The expiry second itself is already too late: an invitation that expires at 1060 is refused
    // at 1060.
    if (expiresAtSeconds <= nowSeconds) fail(Case::expired);
    // expiresAtSeconds > nowSeconds here; a difference beyond 64 bits is too long as well.
    std::int64_t remaining = 0;
    // Also limits how far apart the two clocks may be: with an expiry of 1060, a receiver whose
    // clock shows 960 sees 100 seconds remaining and refuses.
    if (__builtin_sub_overflow(expiresAtSeconds, nowSeconds, &remaining) ||
        remaining > maximumLifetimeSeconds) {
        fail(Case::lifetimeTooLong);
    }
}

std::string QRPairingInvitation::pairingURL(Clock::time_point now) const {
    validate(now);
    std::string json = json::canonicalDump(json::encode(*this));
    std::string url = std::string(urlPrefix) + base64UrlEncodeUnpadded(asBytes(json));
    // The same limit as in fromPairingURL, so a URL handed out here is not refused there for its
    // length.
    if (url.size() > maximumURLByteCount) fail(Case::invalidPayload);
    return url;
}

QRPairingInvitation QRPairingInvitation::fromPairingURL(std::string_view pairingURL,
                                                        Clock::time_point now) {
    // Length and prefix are checked before any decoding, which bounds the work spent on a scanned
    // text.
    if (pairingURL.size() > maximumURLByteCount || !pairingURL.starts_with(urlPrefix)) {
        fail(Case::invalidPayload);
    }
    std::optional<Bytes> payload = decodeBase64Url(pairingURL.substr(urlPrefix.size()));
    if (!payload) fail(Case::invalidPayload);
    QRPairingInvitation invitation;
    // Parsing and decoding errors become invalidPayload, so callers deal with a single error type
    // for malformed input.
    try {
        invitation = json::decode<QRPairingInvitation>(json::parse(
            std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size())));
    } catch (const std::exception&) {
        fail(Case::invalidPayload);
    }
    // Stays outside the try block: QRPairingInvitationError is a std::exception too, so the
    // handler would turn expired or protocolVersionMismatch into invalidPayload.
    invitation.validate(now);
    return invitation;
}

// Ties the receiver's identifier and key to this invitation's identifier, expiry and host key. The
// order and spelling of the lines, such as lowercase identifiers, are part of what both ends must
// agree on.
Bytes QRPairingInvitation::receiverBinding(const DeviceID& receiverID,
                                           ByteView receiverSigningPublicKey) const {
    return joinedLines({std::string(domain_labels::kQRReceiverBinding),
                        std::to_string(protocolVersion), id.lowercasedString(),
                        receiverID.rawValue.lowercasedString(),
                        base64Encode(sha256(receiverSigningPublicKey)),
                        std::to_string(expiresAtSeconds), base64Encode(hostSigningKeyHash)});
}

Bytes QRPairingInvitation::advertisementText(ByteView binding) const {
    return joinedLines({std::string(domain_labels::kQRAdvertisement),
                        std::to_string(protocolVersion), id.lowercasedString(),
                        base64Encode(binding), std::to_string(expiresAtSeconds),
                        base64Encode(hostSigningKeyHash)});
}

QRPairingAdvertisement QRPairingInvitation::makeAdvertisement(const DeviceID& receiverID,
                                                              ByteView receiverSigningPublicKey,
                                                              Clock::time_point now) const {
    validate(now);
    if (receiverSigningPublicKey.empty()) fail(Case::invalidAdvertisement);
    Bytes binding = hmacSha256(secret, receiverBinding(receiverID, receiverSigningPublicKey));
    // The tag covers the finished binding, so the binding has to be computed first, and a changed
    // binding no longer matches the tag.
    Bytes tag = hmacSha256(secret, advertisementText(binding));
    return QRPairingAdvertisement{currentFormatVersion,
                                  PairingHello::currentProtocolVersion,
                                  id,
                                  std::move(binding),
                                  expiresAtSeconds,
                                  std::move(tag)};
}

// Needs only the secret, not the receiver's key, so the host can run it before it knows which
// identity is behind the binding.
void QRPairingInvitation::verifyAdvertisement(const QRPairingAdvertisement& advertisement,
                                              Clock::time_point now) const {
    validate(now);
    const Bytes& binding = advertisement.receiverBinding;
    if (advertisement.formatVersion != currentFormatVersion ||
        advertisement.protocolVersion != PairingHello::currentProtocolVersion ||
        advertisement.invitationID != id || advertisement.expiresAtSeconds != expiresAtSeconds ||
        binding.size() != 32 || advertisement.authenticationTag.size() != 32 ||
        std::all_of(binding.begin(), binding.end(), [](std::uint8_t b) { return b == 0; })) {
        fail(Case::invalidAdvertisement);
    }
    // Recomputes the tag from the received binding and this invitation's own values; the
    // comparison takes constant time so that its duration does not reveal how many bytes matched.
    if (!constantTimeEquals(hmacSha256(secret, advertisementText(binding)),
                            advertisement.authenticationTag)) {
        fail(Case::invalidAdvertisement);
    }
}

void QRPairingInvitation::verifyReceiverBinding(const DeviceID& receiverID,
                                                ByteView receiverSigningPublicKey,
                                                const QRPairingAdvertisement& advertisement,
                                                Clock::time_point now) const {
    // The binding is compared only after the tag over it has been verified. A mismatch from here
    // on means another receiver, hence the different error case.
    verifyAdvertisement(advertisement, now);
    if (receiverSigningPublicKey.empty()) fail(Case::unexpectedReceiverIdentity);
    if (!constantTimeEquals(
            hmacSha256(secret, receiverBinding(receiverID, receiverSigningPublicKey)),
            advertisement.receiverBinding)) {
        fail(Case::unexpectedReceiverIdentity);
    }
}

void QRPairingInvitation::verifyHostSigningKey(ByteView hostSigningPublicKey) const {
    Bytes hash = sha256(hostSigningPublicKey);
    // The form with two end iterators also compares the lengths, so a hash of the wrong size fails
    // instead of being read past its end.
    if (!std::equal(hash.begin(), hash.end(), hostSigningKeyHash.begin(),
                    hostSigningKeyHash.end())) {
        fail(Case::unexpectedHostIdentity);
    }
}

// The secret is part of the payload: this is how the scanning receiver gets the key for its HMACs.
QUORVEL_JSON_FIELDS(QRPairingInvitation, formatVersion, protocolVersion, id, secret,
                    hostSigningKeyHash, expiresAtSeconds)

}  // namespace quorvel
