/*
 * Encrypts blocks of audio samples into packets and opens them again with ChaCha20-Poly1305, under
 * one key derived at construction. Both directions authenticate the serialized header and take the
 * nonce from its sequence, so a changed header fails the tag check. Broken rules and failed tags
 * come back as error values, while a token of the wrong length throws.
 */
#include "core/audio/program_audio_packet_protector.hpp"

#include "core/audio/program_audio_limits.hpp"
#include "core/crypto/domain_labels.hpp"
#include "core/crypto/key_derivation.hpp"
#include "core/support/secure_random.hpp"

namespace quorvel {

namespace {

// Runs in the constructor's initializer list, so a token of the wrong length leaves no protector
// behind. The label binds the derived key to this use.
SymmetricKey derivePacketKey(const SymmetricKey& audioKey, ByteView token) {
    if (token.size() != ProgramAudioSessionToken::byteCount) {
        throw ProgramAudioError(ProgramAudioErrorCase::invalidSessionToken);
    }
    return hkdfSha256Key(audioKey.bytes(), token, asBytes(domain_labels::kProgramAudioPacket));
}

}  // namespace

ProgramAudioPacketProtector::ProgramAudioPacketProtector(const SymmetricKey& audioKey,
                                                         ByteView audioSessionToken)
    : key_(derivePacketKey(audioKey, audioSessionToken)) {}

chacha20poly1305::Nonce ProgramAudioPacketProtector::nonce(std::uint64_t sequence) {
    return chacha20poly1305::makeNonce(domain_labels::kProgramAudioNoncePrefix, sequence);
}

ProgramAudioPacketResult ProgramAudioPacketProtector::seal(
    ByteView block, std::uint16_t streamID, std::uint64_t sequence,
    std::uint64_t presentationTimeNanoseconds, ProgramAudioPacketFlags flags) const {
    constexpr std::size_t kMaximumBlock =
        std::size_t{ProgramAudioLimits::maximumFramesPerPacket} * ProgramAudioLimits::bytesPerFrame;
    // Comes before the header rules, which would report the same value as invalidSequence.
    if (sequence == UINT64_MAX) return ProgramAudioErrorCase::sequenceExhausted;
    // Passing this check also makes the 16-bit casts below lossless, with at most 960 bytes and
    // 240 frames.
    if (block.empty() || block.size() % ProgramAudioLimits::bytesPerFrame != 0 ||
        block.size() > kMaximumBlock) {
        return ProgramAudioErrorCase::invalidPayloadLength;
    }
    ProgramAudioPacket packet;
    packet.header = {flags,
                     streamID,
                     sequence,
                     presentationTimeNanoseconds,
                     ProgramAudioLimits::sampleRate,
                     static_cast<std::uint16_t>(block.size() / ProgramAudioLimits::bytesPerFrame),
                     ProgramAudioLimits::channelCount,
                     static_cast<std::uint16_t>(block.size())};
    // Still catches a zero stream ID, a flag value above 1 or a presentation time with its top bit
    // set, before anything is encrypted.
    if (auto error = packet.header.validate()) return *error;
    const auto associatedData = packet.header.serialized();
    // Both buffers get their final size first because the cipher writes through raw pointers.
    packet.encryptedPayload.resize(block.size());
    packet.authenticationTag.resize(ProgramAudioPacket::authenticationTagLength);
    chacha20poly1305::seal(key_, nonce(sequence), block, associatedData,
                           packet.encryptedPayload.data(), packet.authenticationTag.data());
    return packet;
}

std::optional<ProgramAudioErrorCase> ProgramAudioPacketProtector::openInto(
    const ProgramAudioPacket& packet, Bytes& out) const {
    // A packet that breaks a rule returns before `out` is touched, so its old content stays; a
    // failed tag leaves it empty.
    if (auto error = packet.validate()) return error;
    const auto associatedData = packet.header.serialized();
    out.resize(packet.encryptedPayload.size());
    try {
        if (chacha20poly1305::open(key_, nonce(packet.header.sequence), packet.encryptedPayload,
                                   packet.authenticationTag, associatedData, out.data())) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        // A library failure opens nothing either.
    }
    // Discards whatever was written before the failure, so no unauthenticated samples reach the
    // caller.
    out.clear();
    return ProgramAudioErrorCase::authenticationFailed;
}

ProgramAudioOpenResult ProgramAudioPacketProtector::open(const ProgramAudioPacket& packet) const {
    Bytes plaintext;
    if (auto error = openInto(packet, plaintext)) return *error;
    return plaintext;
}

Bytes ProgramAudioSessionToken::generate() {
    return secureRandomBytes(byteCount);
}

}  // namespace quorvel
