#pragma once

#include <compare>
#include <cstdint>
#include <optional>

#include "core/video/video_packet.hpp"

namespace quorvel {

// The highest packet position a receiver has seen. A new flow takes over the
// active one only with a packet past it, so a replayed or stale flow cannot
// steal the stream. Positions order by frame sequence, then packet index.
// Confined to its receiver's queue.
class VideoPacketFreshnessGate {
public:
    struct Position {
        std::uint64_t frameSequence = 0;
        std::uint16_t packetIndex = 0;
        auto operator<=>(const Position&) const = default;
    };

    static Position positionOf(const VideoPacket& packet) {
        return {packet.header.frameSequence, packet.header.packetIndex};
    }

    const std::optional<Position>& highestPosition() const { return highest_; }
    void clear() { highest_.reset(); }
    // Whether the position is past every one seen (always, when none was).
    bool isNewer(Position position) const { return !highest_ || position > *highest_; }
    // Moves the gate forward when the position is newer.
    void observe(Position position) {
        if (isNewer(position)) highest_ = position;
    }

private:
    std::optional<Position> highest_;
};

}  // namespace quorvel
