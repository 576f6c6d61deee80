/*
 * Wraps OpenSSL's Ed25519 keys for creation, raw import and export, signing and verification.
 * Private keys live in a shared handle, while public keys travel as raw bytes and are turned into
 * an OpenSSL key for each check. Bad public keys and signatures are answered with false; library
 * failures and unusable private keys throw.
 */
#include "core/crypto/ed25519.hpp"

#include <openssl/err.h>

#include "core/crypto/crypto_error.hpp"

namespace quorvel {
namespace {

EvpPkeyPtr publicKeyFromRaw(ByteView raw) {
    if (raw.size() != Ed25519PrivateKey::kPublicKeyByteCount) return nullptr;
    EvpPkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
    // A refused key is an ordinary answer to the caller, so its error must not stay queued for a
    // later CryptoError to report.
    if (!key) ERR_clear_error();
    return key;
}

}  // namespace

// Releasing first is sound because shared_ptr calls the deleter itself if allocating its control
// block throws.
Ed25519PrivateKey::Ed25519PrivateKey(EvpPkeyPtr key) : key_(key.release(), EVP_PKEY_free) {}

Ed25519PrivateKey Ed25519PrivateKey::generate() {
    EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) throw CryptoError("Ed25519 key generation");
    return Ed25519PrivateKey(std::move(key));
}

Ed25519PrivateKey Ed25519PrivateKey::fromRawRepresentation(ByteView raw) {
    if (raw.size() != kRawByteCount) throw CryptoError("Ed25519 private key of wrong size");
    EvpPkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
    if (!key) throw CryptoError("Ed25519 private key import");
    return Ed25519PrivateKey(std::move(key));
}

SecretBytes Ed25519PrivateKey::rawRepresentation() const {
    SecretBytes raw(kRawByteCount);
    // Goes in as the buffer's capacity and comes back as the number of bytes written, hence the
    // second check after the call.
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_private_key(key_.get(), raw.mutableView().data(), &length) != 1 ||
        length != kRawByteCount) {
        throw CryptoError("Ed25519 private key export");
    }
    return raw;
}

Bytes Ed25519PrivateKey::publicKeyRawRepresentation() const {
    Bytes raw(kPublicKeyByteCount);
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1 ||
        length != kPublicKeyByteCount) {
        throw CryptoError("Ed25519 public key export");
    }
    return raw;
}

Bytes Ed25519PrivateKey::signature(ByteView message) const {
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing; EVP rejects a separately
    // named digest for it.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1) {
        throw CryptoError("Ed25519 signing setup");
    }
    Bytes signature(kSignatureByteCount);
    std::size_t length = signature.size();
    // One call takes the whole message, as Ed25519 has no incremental update in EVP. The message
    // must be in memory at once.
    if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) !=
            1 ||
        length != kSignatureByteCount) {
        throw CryptoError("Ed25519 signing");
    }
    return signature;
}

namespace ed25519 {

bool isValidPublicKey(ByteView publicKey) {
    return publicKeyFromRaw(publicKey) != nullptr;
}

bool verify(ByteView publicKey, ByteView message, ByteView signature) {
    // Cheap refusals come first, so malformed peer input returns false before any context is
    // allocated.
    if (signature.size() != Ed25519PrivateKey::kSignatureByteCount) return false;
    EvpPkeyPtr key = publicKeyFromRaw(publicKey);
    if (!key) return false;
    EvpMdCtxPtr context(EVP_MD_CTX_new());
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        throw CryptoError("Ed25519 verification setup");
    }
    // An empty view may hold a null pointer, so an empty message is passed as a real address with
    // length 0.
    static const unsigned char empty = 0;
    const unsigned char* messageData = message.empty() ? &empty : message.data();
    bool valid = EVP_DigestVerify(context.get(), signature.data(), signature.size(), messageData,
                                  message.size()) == 1;
    // A refused signature is an answer, not a library fault: leave no error queued.
    if (!valid) ERR_clear_error();
    return valid;
}

}  // namespace ed25519

}  // namespace quorvel
