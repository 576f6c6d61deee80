/*
 * Converts video packets to and from datagrams laid out as header, payload and tag, and checks
 * that a packet's parts agree in size. Malformed input is reported as an error value.
 */
#include "core/video/video_packet.hpp"

#include <algorithm>

namespace quorvel {

// The caller must provide encodedSize() writable bytes; nothing is bounds-checked here.
void VideoPacket::encodeInto(std::uint8_t* out) const {
    header.encodeInto(out);
    out = std::copy(payload.begin(), payload.end(), out + VideoPacketHeader::kByteCount);
    std::copy(authenticationTag.begin(), authenticationTag.end(), out);
}

Bytes VideoPacket::encoded() const {
    Bytes bytes(encodedSize());
    encodeInto(bytes.data());
    return bytes;
}

VideoPacketResult VideoPacket::parse(ByteView datagram) {
    VideoPacketHeaderResult parsed = VideoPacketHeader::parse(datagram);
    if (auto* error = std::get_if<VideoPacketErrorCase>(&parsed)) return *error;
    VideoPacket packet;
    packet.header = std::get<VideoPacketHeader>(parsed);
    const std::size_t payloadLength = packet.header.payloadLength;
    // Demands an exact match, so trailing bytes are refused like missing ones, and the slices
    // below stay in bounds.
    if (datagram.size() != kOverheadByteCount + payloadLength) {
        return VideoPacketErrorCase::invalidPayloadLength;
    }
    auto payload = datagram.subspan(VideoPacketHeader::kByteCount, payloadLength);
    auto tag = datagram.last(kTagByteCount);
    packet.payload.assign(payload.begin(), payload.end());
    packet.authenticationTag.assign(tag.begin(), tag.end());
    return packet;
}

std::optional<VideoPacketErrorCase> VideoPacket::validate() const {
    // The header is checked first because the payload is then measured against its length field.
    if (auto error = header.validate()) return error;
    if (payload.size() != header.payloadLength) return VideoPacketErrorCase::invalidPayloadLength;
    if (authenticationTag.size() != kTagByteCount) {
        return VideoPacketErrorCase::invalidAuthenticationTag;
    }
    return std::nullopt;
}

}  // namespace quorvel
