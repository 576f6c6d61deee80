#pragma once

#include <openssl/crypto.h>

#include "core/support/bytes.hpp"

namespace quorvel {

// Comparison of digests, tags and stored keys. Lengths are not secret and are
// compared first; equal-length contents are compared without an early exit.
// Two empty strings are equal.
inline bool constantTimeEquals(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quorvel
