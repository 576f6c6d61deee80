#pragma once

#include <cstdint>
#include <functional>
#include <system_error>

#include "core/video/video_packet.hpp"

namespace quorvel {

// The receiving end of a video channel (the peer's half, which the simulated
// receiver runs). One flow at a time is active; a new flow takes over only
// with a packet the application's validator accepts and that lies past every
// packet seen. The owner sets the callbacks before start().
class VideoPacketReceiving {
public:
    virtual ~VideoPacketReceiving() = default;

    std::function<void(const VideoPacket&)> onPacket;
    std::function<void(std::error_code)> onError;
    std::function<void(std::uint16_t port)> onReady;

    // Fails with the listener's error.
    virtual std::error_code start() = 0;
    virtual void cancel() = 0;
};

// Decides whether a parsed packet belongs to the stream: the application
// checks its tag and stream id here, before the packet can move the gate.
using VideoPacketValidator = std::function<bool(const VideoPacket&)>;

}  // namespace quorvel
