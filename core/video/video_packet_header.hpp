#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "core/support/bytes.hpp"
#include "core/video/video_packet_error.hpp"
#include "core/video/video_packet_flags.hpp"

namespace quorvel {

struct VideoPacketHeader;

// A header, or the first rule it breaks.
using VideoPacketHeaderResult = std::variant<VideoPacketHeader, VideoPacketErrorCase>;

// The 32-byte big-endian "QVV1" version 3 header of one video packet. The
// packet tag covers these bytes exactly as serialized. Header checks run on
// every received datagram, so they return their error instead of throwing.
// Plain value; any thread.
struct VideoPacketHeader {
    static constexpr std::size_t kByteCount = 32;
    static constexpr std::uint8_t kVersion = 3;
    static constexpr std::uint16_t kMaximumPacketCount = 16'384;
    static constexpr std::array<std::uint8_t, 4> kMagic = {'Q', 'V', 'V', '1'};

    VideoPacketFlags flags;
    std::uint16_t streamID = 0;
    std::uint64_t frameSequence = 0;
    std::uint16_t packetIndex = 0;
    std::uint16_t packetCount = 0;  // the parity packet included
    std::uint64_t presentationTimeNanoseconds = 0;
    std::uint16_t payloadLength = 0;
    // In a frame with parity, the payload length of its last data packet; else 0.
    std::uint16_t finalFragmentPayloadLength = 0;

    // Unvalidated bytes.
    std::array<std::uint8_t, kByteCount> encoded() const;
    void encodeInto(std::uint8_t* out) const;
    // The first kByteCount bytes, parsed and validated; later bytes are ignored.
    [[nodiscard]] static VideoPacketHeaderResult parse(ByteView bytes);
    // The first failing rule in rule order, or nothing for a sound header.
    [[nodiscard]] std::optional<VideoPacketErrorCase> validate() const;

    bool operator==(const VideoPacketHeader&) const = default;
};

}  // namespace quorvel
