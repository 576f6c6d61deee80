#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/support/bytes.hpp"
#include "core/video/stream_configuration.hpp"
#include "core/video/video_packet.hpp"
#include "core/video/video_packet_authenticator.hpp"

namespace quorvel {

// Cuts one sealed frame into authenticated packets: consecutive fragments of
// at most maximumDatagramSize - 48 bytes and, with parity on, one last packet
// holding the XOR of all fragments, from which a receiver rebuilds any one
// lost data packet. Immutable value; cutting touches no shared state.
class VideoPacketizer {
public:
    static constexpr std::int64_t kMinimumDatagramSize = VideoPacket::kOverheadByteCount + 1;
    static constexpr std::int64_t kMaximumDatagramSize = VideoPacket::kMaximumDatagramSize;
    static constexpr std::int64_t kFrameByteLimit = 33'554'432;

    // The frame limit is clamped to 0 ... 33,554,432; the datagram size is
    // checked when a frame is cut.
    VideoPacketizer(std::int64_t maximumDatagramSize, bool fecEnabled,
                    std::int64_t maximumFrameBytes);

    std::int64_t maximumDatagramSize() const { return maximumDatagramSize_; }
    bool fecEnabled() const { return fecEnabled_; }
    std::int64_t maximumFrameBytes() const { return maximumFrameBytes_; }

    // The packets in index order (data packets, then parity). Throws
    // VideoPacketError(frameTooLarge) for a datagram size outside 49 ... 65,583,
    // a frame above the limit or one that needs more than 16,384 packets.
    std::vector<VideoPacket> packetize(ByteView frame, std::uint16_t streamID,
                                       std::uint64_t frameSequence,
                                       std::uint64_t presentationTimeNanoseconds, VideoCodec codec,
                                       bool isKeyFrame,
                                       const VideoPacketAuthenticator& authenticator) const;
    // The same into `out`, whose packets' buffers are reused, so a caller that
    // keeps `out` from frame to frame allocates nothing per packet. On error
    // `out` is left empty.
    [[nodiscard]] std::optional<VideoPacketErrorCase> packetizeInto(
        ByteView frame, std::uint16_t streamID, std::uint64_t frameSequence,
        std::uint64_t presentationTimeNanoseconds, VideoCodec codec, bool isKeyFrame,
        const VideoPacketAuthenticator& authenticator, std::vector<VideoPacket>& out) const;

    bool operator==(const VideoPacketizer&) const = default;

private:
    std::int64_t maximumDatagramSize_;
    bool fecEnabled_;
    std::int64_t maximumFrameBytes_;
};

}  // namespace quorvel
