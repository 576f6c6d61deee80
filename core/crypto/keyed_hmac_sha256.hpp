#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "core/crypto/openssl_handles.hpp"
#include "core/crypto/sha256.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

// HMAC-SHA256 under one key for many messages: the key is set into one
// context once, and every message runs on a copy of it, so no message pays
// for fetching the algorithm or hashing the key again. Computing tags is
// const and safe from any number of threads at once.
class KeyedHmacSha256 {
public:
    // Throws CryptoError when the library cannot set the key.
    explicit KeyedHmacSha256(ByteView key);
    KeyedHmacSha256(const KeyedHmacSha256& other);
    KeyedHmacSha256& operator=(const KeyedHmacSha256& other);
    KeyedHmacSha256(KeyedHmacSha256&&) noexcept = default;
    KeyedHmacSha256& operator=(KeyedHmacSha256&&) noexcept = default;
    ~KeyedHmacSha256() = default;

    // The 32-byte code of the parts' concatenation. Throws CryptoError on a
    // failure of the library.
    void tagInto(std::initializer_list<ByteView> parts,
                 std::span<std::uint8_t, kSha256Size> out) const;

private:
    EvpMacCtxPtr keyed_;
};

}  // namespace quorvel
