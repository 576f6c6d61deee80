#pragma once

#include <optional>

#include "core/crypto/openssl_handles.hpp"
#include "core/crypto/symmetric_key.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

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
    // CryptoError when the peer key is unusable (OpenSSL refuses an all-zero
    // result, the mark of a small-order peer key).
    SymmetricKey sharedSecret(ByteView peerPublicKey) const;

    // Whether the bytes are accepted as a raw X25519 public key.
    static bool isValidPublicKey(ByteView raw);

private:
    explicit X25519PrivateKey(EvpPkeyPtr key) : key_(std::move(key)) {}
    EvpPkeyPtr key_;
};

}  // namespace quorvel
