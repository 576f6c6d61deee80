/*
 * Hashes a whole buffer in one OpenSSL call and throws CryptoError unless exactly 32 bytes come
 * back.
 */
#include "core/crypto/sha256.hpp"

#include <openssl/evp.h>

#include "core/crypto/crypto_error.hpp"

namespace quorvel {

Bytes sha256(ByteView data) {
    Bytes digest(kSha256Size);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != kSha256Size) {
        throw CryptoError("SHA-256");
    }
    return digest;
}

}  // namespace quorvel
