#include "core/crypto/keyed_hmac_sha256.hpp"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "core/crypto/crypto_error.hpp"

namespace quorvel {

namespace {

EvpMacCtxPtr duplicate(const EvpMacCtxPtr& context) {
    EvpMacCtxPtr copy(EVP_MAC_CTX_dup(context.get()));
    if (!copy) throw CryptoError("HMAC-SHA256 context copy");
    return copy;
}

}  // namespace

KeyedHmacSha256::KeyedHmacSha256(ByteView key) {
    EvpMacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) throw CryptoError("HMAC fetch");
    keyed_.reset(EVP_MAC_CTX_new(mac.get()));
    if (!keyed_) throw CryptoError("HMAC context");
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    // A null key pointer would be read as "no key"; the empty key needs an address.
    static const unsigned char emptyKey = 0;
    if (EVP_MAC_init(keyed_.get(), key.empty() ? &emptyKey : key.data(), key.size(), params) != 1) {
        throw CryptoError("HMAC-SHA256 key");
    }
}

KeyedHmacSha256::KeyedHmacSha256(const KeyedHmacSha256& other) : keyed_(duplicate(other.keyed_)) {}

KeyedHmacSha256& KeyedHmacSha256::operator=(const KeyedHmacSha256& other) {
    if (this != &other) keyed_ = duplicate(other.keyed_);
    return *this;
}

void KeyedHmacSha256::tagInto(std::initializer_list<ByteView> parts,
                              std::span<std::uint8_t, kSha256Size> out) const {
    EvpMacCtxPtr context = duplicate(keyed_);
    for (ByteView part : parts) {
        if (!part.empty() && EVP_MAC_update(context.get(), part.data(), part.size()) != 1) {
            throw CryptoError("HMAC-SHA256 update");
        }
    }
    std::size_t length = 0;
    if (EVP_MAC_final(context.get(), out.data(), &length, out.size()) != 1 ||
        length != kSha256Size) {
        throw CryptoError("HMAC-SHA256 final");
    }
}

}  // namespace quorvel
