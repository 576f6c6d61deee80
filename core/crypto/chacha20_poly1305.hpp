#pragma once

#include <array>
#include <cstdint>

#include "core/crypto/symmetric_key.hpp"
#include "core/support/bytes.hpp"

// ChaCha20-Poly1305 (RFC 8439 AEAD) for the channel ciphers. Each thread keeps
// its own reusable OpenSSL context, so sealing and opening allocate nothing
// once a thread has made its first call. Any thread.

struct evp_cipher_ctx_st;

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
[[nodiscard]] bool open(const SymmetricKey& key, const Nonce& nonce, ByteView ciphertext,
                        ByteView tag, ByteView associatedData, std::uint8_t* plaintext);

// One key and one direction in a context of its own: the key is loaded once
// and each record loads only its nonce. For a cipher that seals or opens a
// whole stream of records with one key. Not copyable; one thread at a time.
class KeyedContext {
public:
    // Throws CryptoError if the library fails.
    KeyedContext(const SymmetricKey& key, bool encrypting);
    ~KeyedContext();
    KeyedContext(const KeyedContext&) = delete;
    KeyedContext& operator=(const KeyedContext&) = delete;

    // As the free functions above, with this context's key.
    void seal(const Nonce& nonce, ByteView plaintext, ByteView associatedData,
              std::uint8_t* ciphertext, std::uint8_t* tag);
    [[nodiscard]] bool open(const Nonce& nonce, ByteView ciphertext, ByteView tag,
                            ByteView associatedData, std::uint8_t* plaintext);

private:
    evp_cipher_ctx_st* context_;
};

}  // namespace quorvel::chacha20poly1305
