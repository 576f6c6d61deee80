#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

// The fixed numbers of the emitting speaker's half of a room measurement.
namespace RoomAcousticSpeakerEmissionLimits {
inline constexpr std::uint16_t protocolVersion = 1;
// The window between scheduling a start and its target instant: less
// leaves the speaker no time to convert and queue it, more outlives the
// measuring device's recording.
inline constexpr std::uint64_t minimumStartLeadNanoseconds = 500'000'000;
inline constexpr std::uint64_t maximumStartLeadNanoseconds = 5'000'000'000;
inline constexpr std::size_t audioSessionTokenByteCount = 16;
inline constexpr std::size_t maximumRouteFingerprintByteCount = 128;
inline constexpr double maximumSampleRateHz = 192'000;
inline constexpr double signalCheckSampleRate = 48'000;
}  // namespace RoomAcousticSpeakerEmissionLimits

}  // namespace quorvel
