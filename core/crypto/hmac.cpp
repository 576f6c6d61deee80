#include "core/crypto/hmac.hpp"

#include <openssl/evp.h>

#include "core/crypto/crypto_error.hpp"
#include "core/crypto/sha256.hpp"

namespace quorvel {

namespace {

void hmacInto(ByteView key, ByteView data, std::span<std::uint8_t> tag) {
    std::size_t length = 0;
    // A null key pointer would be read as "no key"; the empty key needs a valid address.
    static const unsigned char emptyKey = 0;
    const unsigned char* keyData = key.empty() ? &emptyKey : key.data();
    char digestName[] = "SHA256";
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, digestName, nullptr, keyData, key.size(), data.data(),
                  data.size(), tag.data(), tag.size(), &length) == nullptr ||
        length != kSha256Size) {
        throw CryptoError("HMAC-SHA256");
    }
}

}  // namespace

Bytes hmacSha256(ByteView key, ByteView data) {
    Bytes tag(kSha256Size);
    hmacInto(key, data, tag);
    return tag;
}

SymmetricKey hmacSha256Key(ByteView key, ByteView data) {
    SymmetricKey tag;
    hmacInto(key, data, tag.mutableBytes());
    return tag;
}

}  // namespace quorvel
