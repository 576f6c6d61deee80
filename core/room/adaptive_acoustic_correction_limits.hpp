#pragma once

#include <cstddef>

namespace quorvel {

// The fixed bounds of room correction: what a band measurement may say, how
// far a correction may boost or cut, when a dip is left alone, and the
// limits of the feedback notches.
namespace AdaptiveAcousticCorrectionLimits {
inline constexpr double minimumMeasuredDeviationDB = -40;
inline constexpr double maximumMeasuredDeviationDB = 40;
inline constexpr double maximumBoostDB = 3;
// The gain floor is -10 dB.
inline constexpr double maximumCutDB = 10;
inline constexpr double deepNullThresholdDB = -8;
inline constexpr double minimumConfidence = 0.5;
// A narrower dip is a cancellation that no boost fills.
inline constexpr double minimumDipBandwidthOctaves = 0.35;
inline constexpr double maximumEarlyReflectionRatio = 0.55;
inline constexpr std::size_t maximumRouteFingerprintBytes = 128;
inline constexpr double minimumFeedbackQualityFactor = 6;
inline constexpr double maximumNotchQualityFactor = 30;
inline constexpr double minimumFeedbackGrowthDBPerSecond = 3;
inline constexpr double minimumSpeakerCorrelation = 0.7;
inline constexpr int minimumPersistenceFrames = 3;
inline constexpr double maximumNotchAttenuationDB = 12;
}  // namespace AdaptiveAcousticCorrectionLimits

}  // namespace quorvel
