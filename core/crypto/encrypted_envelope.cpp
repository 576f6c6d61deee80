/*
 * Converts a sealed record to and from its wire form: big-endian sequence, ciphertext, tag, with
 * no length fields.
 */
#include "core/crypto/encrypted_envelope.hpp"

#include "core/crypto/session_crypto_error.hpp"
#include "core/support/big_endian.hpp"

namespace quorvel {

Bytes EncryptedEnvelope::serialized() const {
    Bytes out;
    out.reserve(kSequenceByteCount + ciphertext.size() + tag.size());
    appendBigEndian(out, sequence);
    appendBytes(out, ciphertext);
    appendBytes(out, tag);
    return out;
}

// Splits by position alone and authenticates nothing; the fields stay unproven until the record is
// opened.
std::optional<EncryptedEnvelope> EncryptedEnvelope::tryParse(ByteView serialized) {
    if (serialized.size() < kMinimumByteCount) return std::nullopt;
    EncryptedEnvelope envelope;
    envelope.sequence = loadBigEndian<std::uint64_t>(serialized.data());
    // The ciphertext is whatever lies between sequence and tag. An input of exactly the minimum
    // size gives an empty one.
    auto body = serialized.subspan(kSequenceByteCount, serialized.size() - kMinimumByteCount);
    envelope.ciphertext.assign(body.begin(), body.end());
    auto tag = serialized.last(kTagByteCount);
    envelope.tag.assign(tag.begin(), tag.end());
    return envelope;
}

EncryptedEnvelope EncryptedEnvelope::parse(ByteView serialized) {
    if (auto envelope = tryParse(serialized)) return std::move(*envelope);
    throw SessionCryptoError(SessionCryptoErrorCase::malformedEnvelope);
}

}  // namespace quorvel
