/*
 * Seals outgoing and opens incoming records, each under a nonce built from the fixed prefix and a
 * 64-bit sequence number. Sealing takes the number from its counter and writes it at the front of
 * the record; opening compares the number found there with the one it expects before it decrypts.
 * The sending counter advances before encryption, the receiving one only after the tag has
 * verified. Keyed contexts are made on first use and belong to the current key, so copying leaves
 * them behind and moving takes them along.
 */
#include "core/crypto/ordered_session_cipher.hpp"

#include "core/crypto/chacha20_poly1305.hpp"
#include "core/crypto/encrypted_envelope.hpp"
#include "core/support/big_endian.hpp"

namespace quorvel {

OrderedSessionCipher::OrderedSessionCipher(const SymmetricKey& key, std::uint32_t noncePrefix,
                                           std::uint64_t sendSequence,
                                           std::uint64_t nextExpectedReceiveSequence)
    : key_(key),
      noncePrefix_(noncePrefix),
      sendSequence_(sendSequence),
      nextExpectedReceiveSequence_(nextExpectedReceiveSequence) {}

// Defined here because destroying the unique_ptr members needs the complete KeyedContext, which
// the header only declares.
OrderedSessionCipher::~OrderedSessionCipher() = default;

// Both objects now stand at the same send counter. If it is 5, each would seal its next record as
// number 5, so only one of them may go on sealing under this key and prefix.
OrderedSessionCipher::OrderedSessionCipher(const OrderedSessionCipher& other)
    : key_(other.key_),
      noncePrefix_(other.noncePrefix_),
      sendSequence_(other.sendSequence_),
      nextExpectedReceiveSequence_(other.nextExpectedReceiveSequence_) {}

OrderedSessionCipher& OrderedSessionCipher::operator=(const OrderedSessionCipher& other) {
    if (this != &other) {
        key_ = other.key_;
        noncePrefix_ = other.noncePrefix_;
        sendSequence_ = other.sendSequence_;
        nextExpectedReceiveSequence_ = other.nextExpectedReceiveSequence_;
        // These contexts are loaded with the old key; kept, they would seal or open the next
        // record under it.
        sealing_.reset();
        opening_.reset();
    }
    return *this;
}

// SymmetricKey has no move of its own, so the source keeps a copy of the key and its counters. It
// must not seal again, or it would repeat the new owner's numbers.
OrderedSessionCipher::OrderedSessionCipher(OrderedSessionCipher&&) noexcept = default;
OrderedSessionCipher& OrderedSessionCipher::operator=(OrderedSessionCipher&&) noexcept = default;

chacha20poly1305::KeyedContext& OrderedSessionCipher::sealing() {
    if (!sealing_) sealing_ = std::make_unique<chacha20poly1305::KeyedContext>(key_, true);
    return *sealing_;
}

chacha20poly1305::KeyedContext& OrderedSessionCipher::opening() {
    if (!opening_) opening_ = std::make_unique<chacha20poly1305::KeyedContext>(key_, false);
    return *opening_;
}

std::optional<SessionCryptoErrorCase> OrderedSessionCipher::sealInto(ByteView plaintext,
                                                                     ByteView associatedData,
                                                                     Bytes& out) {
    const std::uint64_t sequence = sendSequence_;
    // The maximum is never used as a number, so the last record carries 2^64 - 2 and the counter
    // cannot wrap to 0 and repeat nonces.
    if (sequence == kMaximumSequence) return SessionCryptoErrorCase::sequenceExhausted;
    // Taken before encrypting: a failing encryption never gives a number back.
    sendSequence_ = sequence + 1;
    // A 100-byte plaintext makes a 124-byte record: sequence in bytes 0 to 7, ciphertext in 8 to
    // 107, tag in 108 to 123. Resizing may move the buffer, so `plaintext` must not point into
    // `out`, and the ciphertext pointer is taken afterwards.
    out.resize(EncryptedEnvelope::kMinimumByteCount + plaintext.size());
    writeBigEndian(out.data(), sequence);
    std::uint8_t* ciphertext = out.data() + EncryptedEnvelope::kSequenceByteCount;
    sealing().seal(chacha20poly1305::makeNonce(noncePrefix_, sequence), plaintext, associatedData,
                   ciphertext, ciphertext + plaintext.size());
    return std::nullopt;
}

std::optional<SessionCryptoErrorCase> OrderedSessionCipher::sealInPlace(
    std::span<std::uint8_t> record, ByteView associatedData) {
    // Checked before a number is taken, so a record that is too short uses none up. Exactly 24
    // bytes is an empty plaintext.
    if (record.size() < EncryptedEnvelope::kMinimumByteCount) {
        return SessionCryptoErrorCase::malformedEnvelope;
    }
    const std::uint64_t sequence = sendSequence_;
    if (sequence == kMaximumSequence) return SessionCryptoErrorCase::sequenceExhausted;
    sendSequence_ = sequence + 1;
    writeBigEndian(record.data(), sequence);
    const std::size_t length = record.size() - EncryptedEnvelope::kMinimumByteCount;
    std::uint8_t* text = record.data() + EncryptedEnvelope::kSequenceByteCount;
    // Input and output are the same bytes: in a 40-byte record the text at 8 to 23 is replaced by
    // its ciphertext, and the tag goes to 24 to 39.
    sealing().seal(chacha20poly1305::makeNonce(noncePrefix_, sequence), ByteView(text, length),
                   associatedData, text, text + length);
    return std::nullopt;
}

std::optional<SessionCryptoErrorCase> OrderedSessionCipher::openInto(ByteView record,
                                                                     ByteView associatedData,
                                                                     Bytes& out) {
    if (record.size() < EncryptedEnvelope::kMinimumByteCount) {
        return SessionCryptoErrorCase::malformedEnvelope;
    }
    const auto sequence = loadBigEndian<std::uint64_t>(record.data());
    // With 5 expected, 4 is a replay and 6 a gap. The number is not authenticated yet, but it
    // enters the nonce, so a record 6 relabelled as 5 fails at the tag.
    if (sequence < nextExpectedReceiveSequence_) return SessionCryptoErrorCase::replayedSequence;
    if (sequence > nextExpectedReceiveSequence_) return SessionCryptoErrorCase::sequenceGap;
    // Reached only when the expected number is itself the maximum; accepting it would wrap the
    // counter to 0.
    if (sequence == kMaximumSequence) return SessionCryptoErrorCase::sequenceExhausted;
    const std::size_t length = record.size() - EncryptedEnvelope::kMinimumByteCount;
    ByteView ciphertext = record.subspan(EncryptedEnvelope::kSequenceByteCount, length);
    ByteView tag = record.last(EncryptedEnvelope::kTagByteCount);
    out.resize(length);
    if (!opening().open(chacha20poly1305::makeNonce(noncePrefix_, sequence), ciphertext, tag,
                        associatedData, out.data())) {
        // A rejected record leaves `out` empty, while the earlier returns leave it as it was
        // passed in, so callers must go by the returned value.
        out.clear();
        return SessionCryptoErrorCase::authenticationFailed;
    }
    // Advancing only here means a forged record cannot use up the number, and the genuine one is
    // still accepted after it.
    nextExpectedReceiveSequence_ = sequence + 1;
    return std::nullopt;
}

Bytes OrderedSessionCipher::seal(ByteView plaintext, ByteView associatedData) {
    Bytes record;
    if (auto error = sealInto(plaintext, associatedData, record)) throw SessionCryptoError(*error);
    return record;
}

Bytes OrderedSessionCipher::open(ByteView record, ByteView associatedData) {
    Bytes plaintext;
    if (auto error = openInto(record, associatedData, plaintext)) throw SessionCryptoError(*error);
    return plaintext;
}

}  // namespace quorvel
