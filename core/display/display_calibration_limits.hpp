/*
 * Holds the compile-time bounds for calibration input, integers for counts and pixels, doubles for
 * fractions and offsets.
 */
#pragma once

#include <cstdint>

namespace quorvel::DisplayCalibrationLimits {

// The bounds every calibration session, round and solution must keep.
inline constexpr std::int64_t maximumCameraCount = 8;
inline constexpr std::int64_t minimumDisplayCount = 2;
inline constexpr std::int64_t maximumDisplayCount = 5;
inline constexpr std::int64_t maximumRoundCount = 64;
inline constexpr std::int64_t minimumObservationsPerRound = 2;
inline constexpr std::int64_t maximumObservationsPerRound = 5;
inline constexpr std::int64_t minimumImageDimension = 64;
inline constexpr std::int64_t maximumImageDimension = 32768;
// Stricter than the side limit alone: 32768 x 32768 would be 1,073,741,824 pixels, while 20000 x
// 10000 just fits.
inline constexpr std::int64_t maximumImagePixelCount = 200'000'000;
inline constexpr double minimumObservationConfidence = 0.05;
inline constexpr double minimumNormalizedArea = 2.5e-5;
inline constexpr double minimumNormalizedEdgeLength = 0.002;
inline constexpr double maximumLogicalOffset = 1'000'000;

}  // namespace quorvel::DisplayCalibrationLimits
