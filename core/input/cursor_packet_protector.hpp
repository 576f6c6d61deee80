#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "core/crypto/chacha20_poly1305.hpp"
#include "core/crypto/symmetric_key.hpp"
#include "core/input/cursor_packet.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

using SealedCursorPacket = std::array<std::uint8_t, 44>;
using CursorSealResult = std::variant<SealedCursorPacket, CursorPacketErrorCase>;

// The cipher of one cursor channel. A sealed record is 44 bytes: the
// sequence in clear (also the associated data), the ChaCha20-Poly1305
// ciphertext of the other 20 bytes of the clear record, and the tag. The key
// is derived once, from the receiver's host-to-receiver video key salted with
// the channel's 16-byte cursor session token; the nonce is a fixed prefix and
// the sequence. Both ends build it from the same inputs. Immutable; any
// thread.
class CursorPacketProtector {
public:
    static constexpr std::size_t sealedByteCount = 44;
    static constexpr std::size_t sessionTokenByteCount = 16;

    // Throws CursorPacketError(invalidSessionToken) unless the token is 16 bytes.
    CursorPacketProtector(const SymmetricKey& sessionKey, ByteView sessionToken);

    // The record, or the packet's first broken rule. A failure of the cipher
    // library itself throws CryptoError.
    [[nodiscard]] CursorSealResult seal(const CursorPacket& packet) const;
    // As seal(), into 44 bytes at `out`.
    [[nodiscard]] std::optional<CursorPacketErrorCase> sealInto(const CursorPacket& packet,
                                                                std::uint8_t* out) const;
    // The packet, invalidByteCount for anything but 44 bytes (nothing is
    // decrypted then), authenticationFailed for every failure of the tag, or
    // the decrypted record's first broken rule. Never throws.
    [[nodiscard]] CursorPacketResult open(ByteView sealed) const;

    static chacha20poly1305::Nonce nonce(std::uint64_t sequence);

    const SymmetricKey& key() const { return key_; }

private:
    SymmetricKey key_;
};

// The receiver's rule that only ever newer records are shown. Ask it only
// after a record opened, so a forged record never moves it. Plain value.
class CursorSequenceFilter {
public:
    // Refuses the largest sequence and any sequence not above the last one
    // accepted (a replay included).
    [[nodiscard]] bool accept(std::uint64_t sequence);
    void reset() { lastReceivedSequence_.reset(); }
    std::optional<std::uint64_t> lastReceivedSequence() const { return lastReceivedSequence_; }

private:
    std::optional<std::uint64_t> lastReceivedSequence_;
};

}  // namespace quorvel
