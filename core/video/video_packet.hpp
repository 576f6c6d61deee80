#pragma once

#include <cstddef>
#include <optional>
#include <variant>

#include "core/support/bytes.hpp"
#include "core/video/video_packet_header.hpp"

namespace quorvel {

struct VideoPacket;

// A packet, or the first rule its bytes break.
using VideoPacketResult = std::variant<VideoPacket, VideoPacketErrorCase>;

// One video packet: header, payload (a fragment of the sealed frame, or its
// parity block) and a 16-byte tag. Its datagram form, which is also the body
// of one stream record, is the 32 header bytes, the payload and the tag.
// Plain value; any thread.
struct VideoPacket {
    static constexpr std::size_t kTagByteCount = 16;
    static constexpr std::size_t kOverheadByteCount = VideoPacketHeader::kByteCount + kTagByteCount;
    static constexpr std::size_t kMaximumDatagramSize = kOverheadByteCount + 65'535;

    VideoPacketHeader header;
    Bytes payload;
    Bytes authenticationTag;

    std::size_t encodedSize() const {
        return VideoPacketHeader::kByteCount + payload.size() + authenticationTag.size();
    }
    Bytes encoded() const;
    // Writes encodedSize() bytes at `out`.
    void encodeInto(std::uint8_t* out) const;
    // Splits and checks one received datagram; does not verify the tag.
    [[nodiscard]] static VideoPacketResult parse(ByteView datagram);
    // Header rules, then payload length, then tag length.
    std::optional<VideoPacketErrorCase> validate() const;

    bool operator==(const VideoPacket&) const = default;
};

}  // namespace quorvel
