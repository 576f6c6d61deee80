#pragma once

#include "core/crypto/openssl_handles.hpp"
#include "core/crypto/symmetric_key.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

// An Ed25519 signing key (a device's long-term identity). Copies share the
// immutable OpenSSL key, which OpenSSL wipes when the last copy is dropped.
// Signing does not change the key, so a key may be used from any thread.
class Ed25519PrivateKey {
public:
    static constexpr std::size_t kRawByteCount = 32;
    static constexpr std::size_t kPublicKeyByteCount = 32;
    static constexpr std::size_t kSignatureByteCount = 64;

    // A fresh key from the secure random source; throws CryptoError.
    static Ed25519PrivateKey generate();
    // From the 32-byte raw private key (the seed); throws CryptoError for any other input.
    static Ed25519PrivateKey fromRawRepresentation(ByteView raw);

    SecretBytes rawRepresentation() const;     // 32 bytes
    Bytes publicKeyRawRepresentation() const;  // 32 bytes
    Bytes signature(ByteView message) const;   // 64 bytes; throws CryptoError

private:
    explicit Ed25519PrivateKey(EvpPkeyPtr key);
    std::shared_ptr<EVP_PKEY> key_;
};

namespace ed25519 {

// Whether the bytes are accepted as a raw Ed25519 public key.
[[nodiscard]] bool isValidPublicKey(ByteView publicKey);
// Whether `signature` is a valid signature of `message` by `publicKey`; false
// for a key or signature of the wrong size or shape.
[[nodiscard]] bool verify(ByteView publicKey, ByteView message, ByteView signature);

}  // namespace ed25519

}  // namespace quorvel
