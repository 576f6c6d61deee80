/*
 * Writes sealed audio packets as bytes and reads them back. Reading goes from the size limits
 * through the header rules to the exact total length, and copies ciphertext and tag only after
 * that, so a refused datagram causes no payload copy. The writers leave buffer space and validity
 * to the caller, while validate() returns the first broken rule. Only structure is judged here;
 * whether the tag matches is settled when the packet is opened.
 */
#include "core/audio/program_audio_packet.hpp"

#include <algorithm>

#include "core/audio/program_audio_limits.hpp"
#include "core/support/big_endian.hpp"

namespace quorvel {

// The offsets mirror those in parse(), so a change here needs the same change there. These bytes
// are also authenticated by the tag, which means sender and receiver must produce them
// identically.
void ProgramAudioPacketHeader::serializeInto(std::uint8_t* out) const {
    std::copy(magic.begin(), magic.end(), out);
    out[4] = version;
    out[5] = flags.rawValue;
    writeBigEndian(out + 6, streamID);
    writeBigEndian(out + 8, sequence);
    writeBigEndian(out + 16, presentationTimeNanoseconds);
    writeBigEndian(out + 24, sampleRate);
    writeBigEndian(out + 28, frameCount);
    out[30] = channelCount;
    // Bytes 31, 34 and 35 are written as zero because parse() refuses a header with anything else
    // there.
    out[31] = 0;
    writeBigEndian(out + 32, payloadLength);
    out[34] = 0;
    out[35] = 0;
}

std::array<std::uint8_t, ProgramAudioPacketHeader::serializedLength>
ProgramAudioPacketHeader::serialized() const {
    std::array<std::uint8_t, serializedLength> bytes{};
    serializeInto(bytes.data());
    return bytes;
}

ProgramAudioPacketHeaderResult ProgramAudioPacketHeader::parse(ByteView bytes) {
    // Secures all the fixed offsets read below, the highest being byte 35.
    if (bytes.size() < serializedLength) return ProgramAudioErrorCase::packetTooSmall;
    const std::uint8_t* in = bytes.data();
    if (!std::equal(magic.begin(), magic.end(), in)) return ProgramAudioErrorCase::invalidMagic;
    if (in[4] != version) return ProgramAudioErrorCase::unsupportedVersion;
    ProgramAudioPacketHeader header;
    header.flags = ProgramAudioPacketFlags(in[5]);
    header.streamID = loadBigEndian<std::uint16_t>(in + 6);
    header.sequence = loadBigEndian<std::uint64_t>(in + 8);
    header.presentationTimeNanoseconds = loadBigEndian<std::uint64_t>(in + 16);
    header.sampleRate = loadBigEndian<std::uint32_t>(in + 24);
    header.frameCount = loadBigEndian<std::uint16_t>(in + 28);
    header.channelCount = in[30];
    header.payloadLength = loadBigEndian<std::uint16_t>(in + 32);
    // These bytes have no field to be kept in. Refusing nonzero values means an accepted header
    // serializes to exactly the bytes it came from, which opening relies on when it rebuilds the
    // associated data.
    if (in[31] != 0 || in[34] != 0 || in[35] != 0) return ProgramAudioErrorCase::invalidFormat;
    if (auto error = header.validate()) return *error;
    return header;
}

std::optional<ProgramAudioErrorCase> ProgramAudioPacketHeader::validate() const {
    using E = ProgramAudioErrorCase;
    if (flags.rawValue > 1) return E::invalidFlags;
    if (streamID == 0) return E::invalidStreamID;
    // The last usable sequence is therefore UINT64_MAX - 1; seal() reports the same limit as
    // sequenceExhausted before it builds a header.
    if (sequence == UINT64_MAX) return E::invalidSequence;
    // The top bit must be clear, so the time also fits a signed 64-bit integer.
    if ((presentationTimeNanoseconds >> 63) != 0) return E::invalidPresentationTime;
    if (sampleRate != ProgramAudioLimits::sampleRate) return E::invalidFormat;
    if (channelCount != ProgramAudioLimits::channelCount) return E::invalidFormat;
    if (frameCount == 0 || frameCount > ProgramAudioLimits::maximumFramesPerPacket) {
        return E::invalidFrameCount;
    }
    // The length has to follow from the frame count: 240 frames of 4 bytes need exactly 960.
    if (std::uint32_t{payloadLength} !=
        std::uint32_t{frameCount} * ProgramAudioLimits::bytesPerFrame) {
        return E::invalidPayloadLength;
    }
    return std::nullopt;
}

void ProgramAudioPacket::serializeInto(std::uint8_t* out) const {
    header.serializeInto(out);
    // std::copy returns the end of what it wrote, which is where the tag begins: offset 996 after
    // 960 bytes of ciphertext.
    out = std::copy(encryptedPayload.begin(), encryptedPayload.end(),
                    out + ProgramAudioPacketHeader::serializedLength);
    std::copy(authenticationTag.begin(), authenticationTag.end(), out);
}

Bytes ProgramAudioPacket::serialized() const {
    Bytes bytes(serializedLength());
    serializeInto(bytes.data());
    return bytes;
}

ProgramAudioPacketResult ProgramAudioPacket::parse(ByteView bytes) {
    // An oversized datagram never reports a header error.
    if (bytes.size() > maximumSerializedLength) return ProgramAudioErrorCase::invalidPayloadLength;
    ProgramAudioPacketHeaderResult parsed = ProgramAudioPacketHeader::parse(bytes);
    if (auto* error = std::get_if<ProgramAudioErrorCase>(&parsed)) return *error;
    ProgramAudioPacket packet;
    packet.header = std::get<ProgramAudioPacketHeader>(parsed);
    const std::size_t payloadLength = packet.header.payloadLength;
    // Trailing bytes are refused as well as missing ones: a one-frame packet has to be 36 + 4 + 16
    // = 56 bytes. The exact match also keeps the two views below in range and apart.
    if (bytes.size() != overheadLength + payloadLength) {
        return ProgramAudioErrorCase::invalidPayloadLength;
    }
    auto payload = bytes.subspan(ProgramAudioPacketHeader::serializedLength, payloadLength);
    auto tag = bytes.last(authenticationTagLength);
    packet.encryptedPayload.assign(payload.begin(), payload.end());
    packet.authenticationTag.assign(tag.begin(), tag.end());
    return packet;
}

// Needed for packets filled in by hand, whose vectors can disagree with the header; parse() has
// already established the same facts for the packets it returns.
std::optional<ProgramAudioErrorCase> ProgramAudioPacket::validate() const {
    if (auto error = header.validate()) return error;
    if (encryptedPayload.size() != header.payloadLength) {
        return ProgramAudioErrorCase::invalidPayloadLength;
    }
    if (authenticationTag.size() != authenticationTagLength) {
        return ProgramAudioErrorCase::invalidAuthenticationTag;
    }
    return std::nullopt;
}

}  // namespace quorvel
