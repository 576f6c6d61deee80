/*
 * Generates and imports X25519 private keys, exports their public keys and agrees on a 32-byte
 * secret with a peer. A peer key that does not import or yields no usable secret is reported as
 * X25519UnusablePeerKey, while other failures throw CryptoError, so callers can tell bad input
 * from a failing library.
 */
#include "core/crypto/x25519.hpp"

#include <openssl/err.h>

#include "core/crypto/crypto_error.hpp"

namespace quorvel {
namespace {

// Returns null both for a wrong size and for a refused import, leaving it to the caller whether
// that is an error.
EvpPkeyPtr publicKeyFromRaw(ByteView raw) {
    if (raw.size() != X25519PrivateKey::kRawByteCount) return nullptr;
    EvpPkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
    // A refused key is an ordinary answer here, so its entry is removed from the thread's OpenSSL
    // error queue, where later code could take it for its own.
    if (!key) ERR_clear_error();
    return key;
}

}  // namespace

X25519PrivateKey X25519PrivateKey::generate() {
    EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    if (!key) throw CryptoError("X25519 key generation");
    return X25519PrivateKey(std::move(key));
}

X25519PrivateKey X25519PrivateKey::fromRawRepresentation(ByteView raw) {
    if (raw.size() != kRawByteCount) throw CryptoError("X25519 private key of wrong size");
    EvpPkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
    if (!key) throw CryptoError("X25519 private key import");
    return X25519PrivateKey(std::move(key));
}

Bytes X25519PrivateKey::publicKeyRawRepresentation() const {
    Bytes raw(kRawByteCount);
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1 ||
        length != kRawByteCount) {
        throw CryptoError("X25519 public key export");
    }
    return raw;
}

SymmetricKey X25519PrivateKey::sharedSecret(ByteView peerPublicKey) const {
    EvpPkeyPtr peer = publicKeyFromRaw(peerPublicKey);
    if (!peer) throw X25519UnusablePeerKey("X25519 peer key import");
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1) {
        throw CryptoError("X25519 agreement setup");
    }
    SymmetricKey secret;
    // Holds the room available going in and the number of bytes written coming out.
    std::size_t length = SymmetricKey::kByteCount;
    // Once set up, the derivation fails only on an all-zero result.
    if (EVP_PKEY_derive(context.get(), secret.mutableBytes().data(), &length) != 1 ||
        length != SymmetricKey::kByteCount) {
        throw X25519UnusablePeerKey("X25519 agreement");
    }
    return secret;
}

// Tells only whether the bytes import. An all-zero key of 32 bytes passes here, yet sharedSecret
// rejects it because the agreement comes out all zero.
bool X25519PrivateKey::isValidPublicKey(ByteView raw) {
    return publicKeyFromRaw(raw) != nullptr;
}

}  // namespace quorvel
