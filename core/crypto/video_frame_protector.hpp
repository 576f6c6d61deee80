#pragma once

#include <cstdint>
#include <optional>

#include "core/crypto/session_crypto_error.hpp"
#include "core/crypto/symmetric_key.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

// Seals one encoded video frame at a time with ChaCha20-Poly1305: the nonce is
// the prefix and the caller's frame sequence, the associated data the frame's
// metadata block. Keeps no counter: using a (prefix, sequence) pair only once
// under a key is the caller's duty. Immutable; any thread.
class VideoFrameProtector {
public:
    static constexpr std::size_t kTagByteCount = 16;

    VideoFrameProtector(const SymmetricKey& key, std::uint32_t noncePrefix)
        : key_(key), noncePrefix_(noncePrefix) {}

    // Ciphertext followed by the tag (frame length + 16 bytes).
    Bytes seal(ByteView frame, std::uint64_t frameSequence, ByteView associatedData) const;
    // Throws SessionCryptoError (malformedEnvelope below 16 bytes, authenticationFailed).
    Bytes open(ByteView sealed, std::uint64_t frameSequence, ByteView associatedData) const;

    // Allocation-free forms: `out` is resized, its capacity reused.
    void sealInto(ByteView frame, std::uint64_t frameSequence, ByteView associatedData,
                  Bytes& out) const;
    [[nodiscard]] std::optional<SessionCryptoErrorCase> openInto(ByteView sealed,
                                                                 std::uint64_t frameSequence,
                                                                 ByteView associatedData,
                                                                 Bytes& out) const;

    std::uint32_t noncePrefix() const { return noncePrefix_; }

private:
    SymmetricKey key_;
    std::uint32_t noncePrefix_;
};

}  // namespace quorvel
