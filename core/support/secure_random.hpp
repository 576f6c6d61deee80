#pragma once

#include <openssl/rand.h>

#include <cstddef>
#include <stdexcept>

#include "core/support/bytes.hpp"

namespace quorvel {

// Fills the buffer from the operating system's cryptographic generator. A
// generator that cannot deliver is fatal for the caller's operation: no key,
// nonce or identifier is ever made from weaker bytes.
inline void fillSecureRandom(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        throw std::runtime_error("secure random generator failed");
    }
}

inline Bytes secureRandomBytes(std::size_t count) {
    Bytes bytes(count);
    fillSecureRandom(bytes);
    return bytes;
}

}  // namespace quorvel
