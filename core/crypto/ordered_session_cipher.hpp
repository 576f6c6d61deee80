#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "core/crypto/session_crypto_error.hpp"
#include "core/crypto/symmetric_key.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

namespace chacha20poly1305 {
class KeyedContext;
}

// Seals and opens the records of one direction of a control connection with
// ChaCha20-Poly1305. A record is accepted only if it carries exactly the next
// expected sequence number: no window, no skipping, no wrap. Any failure to
// open leaves the cipher exactly as it was. A value without locks: use each
// cipher from one thread at a time (the control connection's queue).
class OrderedSessionCipher {
public:
    static constexpr std::uint64_t kMaximumSequence = std::numeric_limits<std::uint64_t>::max();

    // The control connection starts both counters at 0; a receive counter
    // can be given for tests of the far end of the sequence space.
    OrderedSessionCipher(const SymmetricKey& key, std::uint32_t noncePrefix,
                         std::uint64_t sendSequence = 0,
                         std::uint64_t nextExpectedReceiveSequence = 0);
    ~OrderedSessionCipher();
    // A copy has the same key and counters; it loads the key into contexts
    // of its own when first used.
    OrderedSessionCipher(const OrderedSessionCipher& other);
    OrderedSessionCipher& operator=(const OrderedSessionCipher& other);
    OrderedSessionCipher(OrderedSessionCipher&&) noexcept;
    OrderedSessionCipher& operator=(OrderedSessionCipher&&) noexcept;

    // The serialized record (plaintext length + 24 bytes). Throws
    // SessionCryptoError(sequenceExhausted) without changing the counter.
    Bytes seal(ByteView plaintext, ByteView associatedData = {});
    // The plaintext. Throws SessionCryptoError; the counter moves on success only.
    Bytes open(ByteView record, ByteView associatedData = {});

    // Allocation-free forms for the hot path: `out` is resized (its capacity
    // reused) and receives the record or the plaintext; the error comes back
    // as a value instead of an exception.
    [[nodiscard]] std::optional<SessionCryptoErrorCase> sealInto(ByteView plaintext,
                                                                 ByteView associatedData,
                                                                 Bytes& out);
    [[nodiscard]] std::optional<SessionCryptoErrorCase> openInto(ByteView record,
                                                                 ByteView associatedData,
                                                                 Bytes& out);
    // Seals where the record is to stand: `record` is 8 bytes of room for
    // the sequence, the plaintext, then 16 bytes of room for the tag; it
    // becomes the serialized record, byte for byte what `seal` makes.
    [[nodiscard]] std::optional<SessionCryptoErrorCase> sealInPlace(std::span<std::uint8_t> record,
                                                                    ByteView associatedData);

    std::uint32_t noncePrefix() const { return noncePrefix_; }
    std::uint64_t sendSequence() const { return sendSequence_; }
    std::uint64_t nextExpectedReceiveSequence() const { return nextExpectedReceiveSequence_; }

private:
    chacha20poly1305::KeyedContext& sealing();
    chacha20poly1305::KeyedContext& opening();

    SymmetricKey key_;
    std::uint32_t noncePrefix_;
    std::uint64_t sendSequence_;
    std::uint64_t nextExpectedReceiveSequence_;
    // The key loaded once per direction, on first use.
    std::unique_ptr<chacha20poly1305::KeyedContext> sealing_;
    std::unique_ptr<chacha20poly1305::KeyedContext> opening_;
};

}  // namespace quorvel
