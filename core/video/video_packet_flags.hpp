#pragma once

#include <cstdint>

#include "core/support/option_set.hpp"

namespace quorvel {

// Frame and packet bits of a video packet header. Every packet of a frame
// carries the same keyFrame, h264 and fec bits; only the parity packet adds
// parity. A value of 16 or more is refused by the header rules.
struct VideoPacketFlags : OptionSet<VideoPacketFlags, std::uint8_t> {
    using OptionSet::OptionSet;

    static const VideoPacketFlags keyFrame;
    static const VideoPacketFlags h264;    // clear means HEVC
    static const VideoPacketFlags fec;     // the frame ends with one parity packet
    static const VideoPacketFlags parity;  // this packet is that parity packet
};

inline constexpr VideoPacketFlags VideoPacketFlags::keyFrame{std::uint8_t{0x01}};
inline constexpr VideoPacketFlags VideoPacketFlags::h264{std::uint8_t{0x02}};
inline constexpr VideoPacketFlags VideoPacketFlags::fec{std::uint8_t{0x04}};
inline constexpr VideoPacketFlags VideoPacketFlags::parity{std::uint8_t{0x08}};

}  // namespace quorvel
