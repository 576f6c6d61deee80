/*
 * Pairs OpenSSL object types with deleters, so that a unique_ptr calls the matching free function
 * on every way out of a scope, including a throw. A unique_ptr does not call its deleter on null,
 * so the result of an OpenSSL constructor can be wrapped first and tested afterwards.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

namespace quorvel {

// Owning handles of OpenSSL objects; each frees its object exactly once.

struct EvpPkeyDeleter {
    // Drops one reference; the key object itself goes with its last holder.
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

struct EvpPkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxDeleter>;

struct EvpMdCtxDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter>;

struct EvpCipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxDeleter>;

struct EvpCipherDeleter {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
using EvpCipherPtr = std::unique_ptr<EVP_CIPHER, EvpCipherDeleter>;

struct EvpKdfDeleter {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
using EvpKdfPtr = std::unique_ptr<EVP_KDF, EvpKdfDeleter>;

struct EvpKdfCtxDeleter {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
using EvpKdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, EvpKdfCtxDeleter>;

struct EvpMacDeleter {
    // A MAC context holds its own reference to the algorithm, so this handle may be dropped while
    // a context made from it lives on.
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
using EvpMacPtr = std::unique_ptr<EVP_MAC, EvpMacDeleter>;

struct EvpMacCtxDeleter {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};
using EvpMacCtxPtr = std::unique_ptr<EVP_MAC_CTX, EvpMacCtxDeleter>;

}  // namespace quorvel
