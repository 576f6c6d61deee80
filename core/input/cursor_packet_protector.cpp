/*
 * Seals and opens cursor records, and filters out stale ones by sequence. Sealing validates,
 * serializes, then encrypts all but the first 8 bytes; opening reverses this and ends in
 * CursorPacket::parse(). The protector keeps no counter, so its caller must give each packet a
 * fresh sequence. The filter is separate state: open() does not consult it.
 */
#include "core/input/cursor_packet_protector.hpp"

#include <algorithm>
#include <limits>

#include "core/crypto/domain_labels.hpp"
#include "core/crypto/key_derivation.hpp"
#include "core/support/big_endian.hpp"

namespace quorvel {

namespace {

constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kBodyBytes = CursorPacket::byteCount - kHeaderBytes;

SymmetricKey deriveRecordKey(const SymmetricKey& sessionKey, ByteView token) {
    // Runs in the constructor's initializer list, so no protector comes to exist with a token of
    // another length.
    if (token.size() != CursorPacketProtector::sessionTokenByteCount) {
        throw CursorPacketError(CursorPacketErrorCase::invalidSessionToken);
    }
    return hkdfSha256Key(sessionKey.bytes(), token, asBytes(domain_labels::kCursorPacket));
}

}  // namespace

CursorPacketProtector::CursorPacketProtector(const SymmetricKey& sessionKey, ByteView sessionToken)
    : key_(deriveRecordKey(sessionKey, sessionToken)) {}

chacha20poly1305::Nonce CursorPacketProtector::nonce(std::uint64_t sequence) {
    return chacha20poly1305::makeNonce(domain_labels::kCursorNoncePrefix, sequence);
}

std::optional<CursorPacketErrorCase> CursorPacketProtector::sealInto(const CursorPacket& packet,
                                                                     std::uint8_t* out) const {
    // Checked before the first write, so a refused packet leaves `out` untouched.
    if (auto error = packet.validate()) return error;
    const CursorPacket::Serialized clear = packet.serialized();
    std::copy_n(clear.begin(), kHeaderBytes, out);
    // The nonce depends only on the sequence: sealing two different packets with one sequence
    // under the same key would reuse it.
    chacha20poly1305::seal(
        key_, nonce(packet.sequence), ByteView(clear.data() + kHeaderBytes, kBodyBytes),
        ByteView(clear.data(), kHeaderBytes), out + kHeaderBytes, out + CursorPacket::byteCount);
    return std::nullopt;
}

CursorSealResult CursorPacketProtector::seal(const CursorPacket& packet) const {
    SealedCursorPacket sealed{};
    if (auto error = sealInto(packet, sealed.data())) return *error;
    return sealed;
}

CursorPacketResult CursorPacketProtector::open(ByteView sealed) const {
    if (sealed.size() != sealedByteCount) return CursorPacketErrorCase::invalidByteCount;
    CursorPacket::Serialized clear{};
    std::copy_n(sealed.begin(), kHeaderBytes, clear.begin());
    // Still unauthenticated here. It only selects the nonce, and a changed header then fails the
    // tag.
    const std::uint64_t sequence = loadBigEndian<std::uint64_t>(sealed.data());
    bool opened = false;
    try {
        opened =
            chacha20poly1305::open(key_, nonce(sequence), sealed.subspan(kHeaderBytes, kBodyBytes),
                                   sealed.subspan(CursorPacket::byteCount),
                                   sealed.first(kHeaderBytes), clear.data() + kHeaderBytes);
    } catch (const std::exception&) {
        // A library failure opens nothing either.
    }
    if (!opened) return CursorPacketErrorCase::authenticationFailed;
    // A genuine tag proves who held the key, not that the fields are valid, so the rules are
    // checked again.
    return CursorPacket::parse(clear);
}

bool CursorSequenceFilter::accept(std::uint64_t sequence) {
    // Accepting the maximum would leave no higher sequence to follow.
    if (sequence == std::numeric_limits<std::uint64_t>::max()) return false;
    // Gaps are fine: after 7, a 9 is accepted, while 7 and 5 are refused.
    if (lastReceivedSequence_ && sequence <= *lastReceivedSequence_) return false;
    lastReceivedSequence_ = sequence;
    return true;
}

}  // namespace quorvel
