#pragma once

#include <cstdint>
#include <span>

#include "core/crypto/symmetric_key.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

// Key derivation functions over SHA-256. Pure functions, any thread; a
// failure of the library throws CryptoError.

// HKDF-SHA256 (RFC 5869, extract then expand) into `out` (1 to 8160 bytes).
void hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info,
                std::span<std::uint8_t> out);
SymmetricKey hkdfSha256Key(ByteView inputKeyMaterial, ByteView salt, ByteView info);

// PBKDF2 with HMAC-SHA256 as the pseudo-random function, into `out`.
void pbkdf2HmacSha256(ByteView password, ByteView salt, std::uint32_t iterations,
                      std::span<std::uint8_t> out);

}  // namespace quorvel
