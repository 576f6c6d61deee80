/*
 * Derives key bytes from secrets with OpenSSL's HKDF and PBKDF2. Each public function describes
 * its inputs in an OSSL_PARAM array and passes it to derive, which fetches the algorithm, makes a
 * context and fills the caller's span in one call. The array holds pointers to the caller's
 * buffers and to locals, so these must stay alive until derive returns.
 */
#include "core/crypto/key_derivation.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "core/crypto/crypto_error.hpp"
#include "core/crypto/openssl_handles.hpp"

namespace quorvel {
namespace {

// OpenSSL's parameter API takes non-const pointers to buffers it only reads.
void* readOnly(ByteView bytes) {
    // Gives an empty view a real address, so that an empty salt or password is passed as a present
    // value of length 0. Every call shares this byte, so nothing may write through the returned
    // pointer.
    static unsigned char empty = 0;
    return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

void derive(const char* algorithm, const OSSL_PARAM* params, std::span<std::uint8_t> out) {
    EvpKdfPtr kdf(EVP_KDF_fetch(nullptr, algorithm, nullptr));
    if (!kdf) throw CryptoError(std::string(algorithm) + " fetch");
    EvpKdfCtxPtr context(EVP_KDF_CTX_new(kdf.get()));
    if (!context) throw CryptoError(std::string(algorithm) + " context");
    // The size of `out` decides how much is derived: for 42 bytes HKDF expands two 32-byte blocks
    // and keeps 10 bytes of the second.
    if (EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1) {
        throw CryptoError(algorithm);
    }
}

}  // namespace

void hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info,
                std::span<std::uint8_t> out) {
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, readOnly(inputKeyMaterial),
                                          inputKeyMaterial.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, readOnly(salt), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, readOnly(info), info.size()),
        OSSL_PARAM_construct_end(),
    };
    derive(OSSL_KDF_NAME_HKDF, params, out);
}

SymmetricKey hkdfSha256Key(ByteView inputKeyMaterial, ByteView salt, ByteView info) {
    SymmetricKey key;
    // Writing into the key's own storage leaves no second copy of the secret to wipe, and a throw
    // destroys the key and wipes it.
    hkdfSha256(inputKeyMaterial, salt, info, key.mutableBytes());
    return key;
}

void pbkdf2HmacSha256(ByteView password, ByteView salt, std::uint32_t iterations,
                      std::span<std::uint8_t> out) {
    char digest[] = "SHA256";
    // The parameter stores the address of the integer, not its value, so the widened count needs a
    // local that outlives the derivation.
    std::uint64_t iterationCount = iterations;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, readOnly(password),
                                          password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, readOnly(salt), salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iterationCount),
        OSSL_PARAM_construct_end(),
    };
    derive(OSSL_KDF_NAME_PBKDF2, params, out);
}

}  // namespace quorvel
