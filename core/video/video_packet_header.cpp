/*
 * Writes and reads the fixed 32-byte packet header and decides whether its fields fit together.
 * Parsing checks size, magic and version before loading the fields, then hands them to validate,
 * which splits by kind: parity packet, data packet of a frame with parity, or packet of a frame
 * without. Encoding runs no checks, so a sender must fill in consistent fields itself.
 */
#include "core/video/video_packet_header.hpp"

#include <algorithm>

#include "core/support/big_endian.hpp"

namespace quorvel {

namespace {

using E = VideoPacketErrorCase;

// The parity payload and each full fragment are as long as the longest fragment, so a final
// fragment can equal but not exceed them. With packetCount 4, indexes 0 to 2 are data and 3 is
// parity; index 2 satisfies 2 + 2 == 4 and must carry exactly the final length.
std::optional<E> checkParityFrameLengths(const VideoPacketHeader& h) {
    if (h.payloadLength < h.finalFragmentPayloadLength) return E::invalidFECMetadata;
    // An empty frame with parity is the only one whose fragments are all empty.
    if (h.finalFragmentPayloadLength == 0 && !(h.packetCount == 2 && h.payloadLength == 0)) {
        return E::invalidFECMetadata;
    }
    const bool isLastDataPacket = !h.flags.contains(VideoPacketFlags::parity) &&
                                  std::uint32_t{h.packetIndex} + 2 == h.packetCount;
    if (isLastDataPacket && h.payloadLength != h.finalFragmentPayloadLength) {
        return E::invalidFECMetadata;
    }
    return std::nullopt;
}

}  // namespace

std::optional<VideoPacketErrorCase> VideoPacketHeader::validate() const {
    if (flags.rawValue >= 16) return E::invalidFlags;
    if (packetCount == 0 || packetCount > kMaximumPacketCount) return E::invalidPacketCount;
    // The top bit must be clear, so the time also fits a signed 64-bit integer.
    if ((presentationTimeNanoseconds >> 63) != 0) return E::invalidPresentationTime;
    const bool hasFec = flags.contains(VideoPacketFlags::fec);
    if (flags.contains(VideoPacketFlags::parity)) {
        if (!hasFec) return E::invalidFECMetadata;
        if (packetCount < 2) return E::invalidPacketCount;
        if (packetIndex != packetCount - 1) return E::invalidPacketIndex;
        return checkParityFrameLengths(*this);
    }
    if (hasFec) {
        if (packetCount < 2) return E::invalidPacketCount;
        // The last index belongs to the parity packet, so a data packet must stay below it.
        if (packetIndex >= packetCount - 1) return E::invalidPacketIndex;
        return checkParityFrameLengths(*this);
    }
    if (packetIndex >= packetCount) return E::invalidPacketIndex;
    if (finalFragmentPayloadLength != 0) return E::invalidFECMetadata;
    // Without parity, only a single-packet frame may be empty.
    if (payloadLength == 0 && packetCount > 1) return E::invalidPayloadLength;
    return std::nullopt;
}

// Fills all 32 bytes at `out`; the last field takes bytes 30 and 31.
void VideoPacketHeader::encodeInto(std::uint8_t* out) const {
    std::copy(kMagic.begin(), kMagic.end(), out);
    out[4] = kVersion;
    out[5] = flags.rawValue;
    writeBigEndian(out + 6, streamID);
    writeBigEndian(out + 8, frameSequence);
    writeBigEndian(out + 16, packetIndex);
    writeBigEndian(out + 18, packetCount);
    writeBigEndian(out + 20, presentationTimeNanoseconds);
    writeBigEndian(out + 28, payloadLength);
    writeBigEndian(out + 30, finalFragmentPayloadLength);
}

std::array<std::uint8_t, VideoPacketHeader::kByteCount> VideoPacketHeader::encoded() const {
    std::array<std::uint8_t, kByteCount> bytes{};
    encodeInto(bytes.data());
    return bytes;
}

VideoPacketHeaderResult VideoPacketHeader::parse(ByteView bytes) {
    if (bytes.size() < kByteCount) return E::packetTooSmall;
    if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return E::invalidMagic;
    if (bytes[4] != kVersion) return E::unsupportedVersion;
    const std::uint8_t* in = bytes.data();
    VideoPacketHeader header;
    header.flags = VideoPacketFlags(in[5]);
    header.streamID = loadBigEndian<std::uint16_t>(in + 6);
    header.frameSequence = loadBigEndian<std::uint64_t>(in + 8);
    header.packetIndex = loadBigEndian<std::uint16_t>(in + 16);
    header.packetCount = loadBigEndian<std::uint16_t>(in + 18);
    header.presentationTimeNanoseconds = loadBigEndian<std::uint64_t>(in + 20);
    header.payloadLength = loadBigEndian<std::uint16_t>(in + 28);
    header.finalFragmentPayloadLength = loadBigEndian<std::uint16_t>(in + 30);
    if (auto error = header.validate()) return *error;
    return header;
}

}  // namespace quorvel
