#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "core/crypto/openssl_handles.hpp"
#include "core/crypto/sha256.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

// HMAC-SHA256 under one key for many messages: the key is set into one
// context once, and no message pays for fetching the algorithm or hashing the
// key again. Each thread keeps working copies of the contexts it used last
// and restarts one per message under the key it holds, so a message costs no
// copy of the keyed context. Computing tags is const and safe from any number
// of threads at once.
class KeyedHmacSha256 {
public:
    // Throws CryptoError when the library cannot set the key.
    explicit KeyedHmacSha256(ByteView key);
    KeyedHmacSha256(const KeyedHmacSha256& other);
    KeyedHmacSha256& operator=(const KeyedHmacSha256& other);
    KeyedHmacSha256(KeyedHmacSha256&& other) noexcept;
    KeyedHmacSha256& operator=(KeyedHmacSha256&& other) noexcept;
    ~KeyedHmacSha256() = default;

    // The 32-byte code of the parts' concatenation. Throws CryptoError on a
    // failure of the library.
    void tagInto(std::initializer_list<ByteView> parts,
                 std::span<std::uint8_t, kSha256Size> out) const;

private:
    // Names this key for the threads' working copies; never reused, and 0
    // (nothing cached) once the key has moved out.
    std::uint64_t identity_ = 0;
    EvpMacCtxPtr keyed_;
};

}  // namespace quorvel
