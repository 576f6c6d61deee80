#pragma once

#include <cstdint>

namespace quorvel::ProgramAudioLimits {

// The only format on the wire: 48 kHz, interleaved stereo, signed 16-bit
// little-endian samples, so one frame is 4 bytes.
inline constexpr std::uint32_t sampleRate = 48'000;
inline constexpr int channelCount = 2;
inline constexpr int bytesPerSample = 2;
inline constexpr int bytesPerFrame = channelCount * bytesPerSample;
// 5 ms per packet at most: 960 payload bytes, 1,012 bytes sealed.
inline constexpr std::uint16_t maximumFramesPerPacket = 240;
inline constexpr std::uint16_t minimumJitterBufferMilliseconds = 10;
inline constexpr std::uint16_t maximumJitterBufferMilliseconds = 430;
inline constexpr std::uint16_t maximumVideoPresentationDelayMilliseconds = 500;

}  // namespace quorvel::ProgramAudioLimits
