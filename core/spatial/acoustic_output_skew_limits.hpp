/*
 * Fixed bounds that decide which runs the analyzer refuses, which it reports without a grade, and
 * how it grades the rest.
 */
#pragma once

#include <cstddef>

namespace quorvel {

// The bounds of an output-skew measurement and the thresholds of its
// quality tiers.
namespace AcousticOutputSkewLimits {
inline constexpr std::size_t minimumSpeakerCount = 2;
inline constexpr std::size_t maximumSpeakerCount = 5;
inline constexpr std::size_t minimumQualifiedRoundCount = 3;
inline constexpr std::size_t maximumRoundCount = 12;
inline constexpr double maximumArrivalDelayMilliseconds = 1000;
inline constexpr double maximumAcceptedOnsetUncertaintyMilliseconds = 20;
inline constexpr double maximumQualifiedOnsetUncertaintyMilliseconds = 3;
// Also the divisor of the spread factor in the confidence, so it must stay above zero.
inline constexpr double maximumQualifiedRepeatabilitySpreadMilliseconds = 5;
inline constexpr double minimumQualifiedConfidence = 0.75;
// Keep these three ascending: they are tested in this order, and a smaller later bound would make
// its tier unreachable.
inline constexpr double highQualitySkewMilliseconds = 5;
inline constexpr double recommendedSkewMilliseconds = 10;
inline constexpr double mvpSkewMilliseconds = 20;
}  // namespace AcousticOutputSkewLimits

}  // namespace quorvel
