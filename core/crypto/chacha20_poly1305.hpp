#pragma once

#include <array>
#include <cstdint>

#include "core/crypto/symmetric_key.hpp"
#include "core/support/bytes.hpp"

// ChaCha20-Poly1305 (RFC 8439 AEAD) for the channel ciphers. Each thread keeps
// its own reusable OpenSSL context, so sealing and opening allocate nothing
// once a thread has made its first call. Any thread.

namespace quorvel::chacha20poly1305 {

inline constexpr std::size_t kNonceByteCount = 12;
inline constexpr std::size_t kTagByteCount = 16;

using Nonce = std::array<std::uint8_t, kNonceByteCount>;

// The 4-byte prefix then the 8-byte sequence, both big-endian.
Nonce makeNonce(std::uint32_t prefix, std::uint64_t sequence);

// Encrypts `plaintext` into `ciphertext` (same length; may be the same
// memory) and writes the 16-byte tag. Throws CryptoError if the library fails.
void seal(const SymmetricKey& key, const Nonce& nonce, ByteView plaintext, ByteView associatedData,
          std::uint8_t* ciphertext, std::uint8_t* tag);

// Decrypts into `plaintext` (same length as the ciphertext; may be the same
// memory). False when the tag does not verify; the output is then zeroed.
bool open(const SymmetricKey& key, const Nonce& nonce, ByteView ciphertext, ByteView tag,
          ByteView associatedData, std::uint8_t* plaintext);

}  // namespace quorvel::chacha20poly1305
