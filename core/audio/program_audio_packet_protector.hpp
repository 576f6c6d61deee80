#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "core/audio/program_audio_error.hpp"
#include "core/audio/program_audio_packet.hpp"
#include "core/crypto/chacha20_poly1305.hpp"
#include "core/crypto/symmetric_key.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

using ProgramAudioOpenResult = std::variant<Bytes, ProgramAudioErrorCase>;

// Seals and opens one receiver's program-audio packets. The packet key is
// derived once, from the receiver's host-to-receiver audio key salted with
// its 16-byte audio session token, so a new session gets a new key under the
// same channel keys. The nonce is a fixed prefix and the packet sequence:
// sealing keeps no counter, and never sealing one sequence twice under one
// protector is the caller's duty. Immutable; any thread.
class ProgramAudioPacketProtector {
public:
    // Throws ProgramAudioError(invalidSessionToken) unless the token is 16 bytes.
    ProgramAudioPacketProtector(const SymmetricKey& audioKey, ByteView audioSessionToken);

    // A packet of the block, or the first rule the arguments break:
    // sequenceExhausted, invalidPayloadLength (empty, not whole frames, over
    // 240 frames), then the header rules. A failure of the cipher library
    // itself throws CryptoError.
    [[nodiscard]] ProgramAudioPacketResult seal(ByteView block, std::uint16_t streamID,
                                                std::uint64_t sequence,
                                                std::uint64_t presentationTimeNanoseconds,
                                                ProgramAudioPacketFlags flags = {}) const;

    // The plaintext block, or the packet's first broken rule, or
    // authenticationFailed for every failure of the tag (wrong key, changed
    // header or ciphertext). Never throws for what a peer sent.
    [[nodiscard]] ProgramAudioOpenResult open(const ProgramAudioPacket& packet) const;
    // As open(), into `out` (resized, capacity reused).
    [[nodiscard]] std::optional<ProgramAudioErrorCase> openInto(const ProgramAudioPacket& packet,
                                                                Bytes& out) const;

    static chacha20poly1305::Nonce nonce(std::uint64_t sequence);

    const SymmetricKey& key() const { return key_; }

private:
    SymmetricKey key_;
};

namespace ProgramAudioSessionToken {
inline constexpr std::size_t byteCount = 16;
// 16 bytes from the system's secure random source; throws when it fails.
Bytes generate();
}  // namespace ProgramAudioSessionToken

}  // namespace quorvel
