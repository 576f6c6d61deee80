#pragma once

#include <cstdint>

namespace quorvel {

// The fixed numbers that bound one two-device chirp measurement: capture
// length, where a chirp may lie in it, the chirp's length, band and level,
// the binding token and the lead of a scheduled start.
namespace AcousticCalibrationLimits {
inline constexpr std::uint64_t minimumCaptureDurationMilliseconds = 1000;
inline constexpr std::uint64_t maximumCaptureDurationMilliseconds = 3000;
// The least time from a capture's start to a chirp; the time after a chirp's
// end until the capture's end must exceed it.
inline constexpr std::uint64_t guardIntervalMilliseconds = 200;
inline constexpr std::uint64_t minimumChirpDurationMilliseconds = 20;
inline constexpr std::uint64_t maximumChirpDurationMilliseconds = 200;
inline constexpr double minimumChirpFrequencyHz = 300;
inline constexpr double maximumChirpFrequencyHz = 12000;
inline constexpr double minimumTargetPeakDBFS = -42;
inline constexpr double maximumTargetPeakDBFS = -18;
inline constexpr double minimumSignalToNoiseRatioDB = 8;
inline constexpr int sessionBindingTokenByteCount = 16;
inline constexpr std::uint64_t minimumStartLeadNanoseconds = 500'000'000;
inline constexpr std::uint64_t maximumStartLeadNanoseconds = 5'000'000'000;
}  // namespace AcousticCalibrationLimits

}  // namespace quorvel
