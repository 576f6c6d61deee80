#pragma once

#include <optional>

#include "core/crypto/crypto_error.hpp"
#include "core/crypto/openssl_handles.hpp"
#include "core/crypto/symmetric_key.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

// A peer's public key that no agreement can use: not 32 bytes, or a point of
// small order (all zero, the order-2, -4 and -8 points and their aliases),
// with which every private key agrees on all-zero bytes; OpenSSL refuses that
// result. The peer chose the key, so this is bad input, not a library fault.
class X25519UnusablePeerKey : public CryptoError {
public:
    using CryptoError::CryptoError;
};

// An X25519 private key for one key agreement (the ephemeral key of a
// pairing). Move-only; OpenSSL wipes the key when it is freed. Confined to the
// owner's thread.
class X25519PrivateKey {
public:
    static constexpr std::size_t kRawByteCount = 32;

    // A fresh key from the secure random source; throws CryptoError.
    static X25519PrivateKey generate();
    // From 32 raw private-key bytes; throws CryptoError for any other input.
    static X25519PrivateKey fromRawRepresentation(ByteView raw);

    Bytes publicKeyRawRepresentation() const;  // 32 bytes
    // The 32-byte shared secret with the peer's raw public key. Throws
    // X25519UnusablePeerKey when the peer key cannot be used, CryptoError when
    // the library fails otherwise.
    SymmetricKey sharedSecret(ByteView peerPublicKey) const;

    // Whether the bytes are accepted as a raw X25519 public key.
    [[nodiscard]] static bool isValidPublicKey(ByteView raw);

private:
    explicit X25519PrivateKey(EvpPkeyPtr key) : key_(std::move(key)) {}
    EvpPkeyPtr key_;
};

}  // namespace quorvel
