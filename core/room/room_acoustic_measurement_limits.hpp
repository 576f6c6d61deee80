#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

// The fixed numbers of the room measurement with the measuring iPhone.
namespace RoomAcousticMeasurementLimits {
inline constexpr std::uint16_t protocolVersion = 1;
inline constexpr std::uint64_t minimumCaptureDurationMilliseconds = 1500;
inline constexpr std::uint64_t maximumCaptureDurationMilliseconds = 10000;
inline constexpr double minimumDirectPathDelayMilliseconds = 0.05;
inline constexpr double maximumDirectPathDelayMilliseconds = 500;
inline constexpr double minimumRelativeLevelDBFS = -120;
inline constexpr double maximumRelativeLevelDBFS = 0;
inline constexpr double minimumSignalToNoiseRatioDB = 0;
inline constexpr double maximumSignalToNoiseRatioDB = 120;
inline constexpr std::int64_t requiredBandCount = 6;
inline constexpr std::size_t sessionBindingTokenByteCount = 16;
inline constexpr std::size_t maximumRouteFingerprintByteCount = 128;
// Every chirp of a request must be playable and recordable at this rate.
inline constexpr double signalCheckSampleRate = 48000;
}  // namespace RoomAcousticMeasurementLimits

}  // namespace quorvel
