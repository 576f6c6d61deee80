#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <system_error>

#include "core/video/video_packet.hpp"

namespace quorvel {

// The packet sender that a stream session drives: every authenticated packet
// of every frame, in packetizer order; the sender collects a frame, keeps one
// frame on the wire at a time and a backlog of at most 6. The owner sets the
// callbacks before start(); they run on the sender's queue and must not block.
class VideoPacketSending {
public:
    virtual ~VideoPacketSending() = default;

    // The error of a failed send.
    std::function<void(std::error_code)> onError;
    // A complete frame was dropped (backlog overflow, or cut short by a failed
    // send): the owner forces the next encoded frame to be a key frame.
    std::function<void()> onFrameDropped;

    virtual void start() = 0;
    // Returns at once; the packet is handled on the sender's queue.
    virtual void send(VideoPacket packet) = 0;
    // Every packet of one sealed frame, in packetizer order, handed over in
    // one hop to the sender's queue; returns at once. False from a sender that
    // takes its packets one by one: the caller then send()s each.
    virtual bool sendFrame(std::span<const VideoPacket> packets) {
        (void)packets;
        return false;
    }
    // Ends the sender for good; no callback follows.
    virtual void cancel() = 0;
    // bit/s, clamped to 500,000 ... 100,000,000.
    virtual void updateTargetBitrate(std::int64_t bitsPerSecond) = 0;
};

namespace video_bitrate {
inline constexpr std::int64_t kMinimum = 500'000;
inline constexpr std::int64_t kMaximum = 100'000'000;
}  // namespace video_bitrate

}  // namespace quorvel
