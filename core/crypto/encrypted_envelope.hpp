#pragma once

#include <cstdint>
#include <optional>

#include "core/support/bytes.hpp"

namespace quorvel {

// One sealed control record: an 8-byte big-endian sequence, the ciphertext
// (as long as the plaintext) and the 16-byte Poly1305 tag, in that order on
// the wire. A plain value, any thread.
struct EncryptedEnvelope {
    static constexpr std::size_t kSequenceByteCount = 8;
    static constexpr std::size_t kTagByteCount = 16;
    static constexpr std::size_t kMinimumByteCount = kSequenceByteCount + kTagByteCount;

    std::uint64_t sequence = 0;
    Bytes ciphertext;
    Bytes tag;

    Bytes serialized() const;
    // Throws SessionCryptoError(malformedEnvelope) below 24 bytes.
    static EncryptedEnvelope parse(ByteView serialized);
    // Absent below 24 bytes.
    [[nodiscard]] static std::optional<EncryptedEnvelope> tryParse(ByteView serialized);

    bool operator==(const EncryptedEnvelope&) const = default;
};

}  // namespace quorvel
