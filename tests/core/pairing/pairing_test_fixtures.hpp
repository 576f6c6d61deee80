/*
 * Supplies the fixed identities, names, key bytes and contexts that the pairing tests share. The
 * byte ranges for nonces, ephemeral keys and identities do not overlap, so a mixed-up value shows
 * in a result. HandshakenPair builds on the two fixed contexts and carries them through the hello
 * exchange.
 */
#pragma once

#include <string>

#include "core/pairing/pairing_context.hpp"
#include "core/support/uuid.hpp"
#include "tests/core/crypto/hex.hpp"

namespace quorvel::test {

// Counts upwards from first and wraps after 0xff: byteRange(0x20, 32) is 0x20 to 0x3f, and
// byteRange(0xff, 2) is 0xff, 0x00.
inline Bytes byteRange(std::uint8_t first, std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// The text must be a well-formed UUID, because the parse result is dereferenced directly.
inline DeviceID deviceID(std::string_view text) {
    return DeviceID{*Uuid::parse(text)};
}

inline const DeviceID kHostID = deviceID("11111111-2222-3333-4444-555555555555");
inline const DeviceID kReceiverID = deviceID("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
inline const std::string kHostName = "Studio Mac";
// Non-ASCII letters and quotation marks make the name depend on correct UTF-8 handling and
// escaping.
inline const std::string kReceiverName = "김의 iPad \"Pro\"";
inline const PairingCode kCode(12345);

// The fixed inputs of the golden vectors: both sides' nonces, ephemeral keys,
// identities and the receiver's code.
inline PairingContext fixedHostContext() {
    return PairingContext(SessionRole::host, kHostID, kHostName, byteRange(0x00, 32),
                          X25519PrivateKey::fromRawRepresentation(byteRange(0xa0, 32)));
}

inline PairingContext fixedReceiverContext(PairingCode code = kCode) {
    return PairingContext(SessionRole::receiver, kReceiverID, kReceiverName, byteRange(0x20, 32),
                          X25519PrivateKey::fromRawRepresentation(byteRange(0xc0, 32)), code);
}

inline DeviceIdentity fixedHostIdentity() {
    return DeviceIdentity::fromRawRepresentation(byteRange(0x60, 32));
}

inline DeviceIdentity fixedReceiverIdentity() {
    return DeviceIdentity::fromRawRepresentation(byteRange(0x80, 32));
}

// Both contexts after the hellos: the host has checked the commitment and
// both have derived the handshake.
struct HandshakenPair {
    PairingContext host = fixedHostContext();
    PairingContext receiver = fixedReceiverContext();
    PairingHandshake hostHandshake;
    PairingHandshake receiverHandshake;

    // The order matters: the commitment is taken before the receiver is given the host's hello,
    // and the host checks the receiver's hello against it before deriving its own handshake.
    HandshakenPair() {
        PairingCommitment commitment = receiver.makeHelloWithCommitment();
        receiverHandshake = receiver.deriveHandshake(host.makeHello());
        host.verifyPeerHello(receiver.makeHello(), commitment);
        hostHandshake = host.deriveHandshake(receiver.makeHello());
    }
};

}  // namespace quorvel::test
