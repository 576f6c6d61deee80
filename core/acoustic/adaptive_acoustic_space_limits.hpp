#pragma once

#include <cstddef>

namespace quorvel {

// The bounds of the acoustic room model and of a whole listening space.
namespace AdaptiveAcousticSpaceLimits {
inline constexpr std::size_t minimumSpeakerCount = 2;
inline constexpr std::size_t maximumSpeakerCount = 5;
inline constexpr std::size_t maximumRemoteSpeakerCount = 4;
inline constexpr std::size_t maximumListenerCount = 8;
inline constexpr double maximumCoordinateMagnitudeMeters = 100;
inline constexpr std::size_t maximumIdentifierByteCount = 128;
inline constexpr double minimumReliableFrequencyHz = 20;
inline constexpr double maximumReliableFrequencyHz = 24000;
inline constexpr double maximumBoostAndSafeGainDB = 3;
// A correction's deepest cut; no check of the room model uses it.
inline constexpr double maximumCorrectionCutDB = 10;
inline constexpr double minimumDistortionThresholdDBFS = -60;
inline constexpr double maximumTimingComponentMilliseconds = 1000;
inline constexpr double minimumManualTrimMilliseconds = -100;
inline constexpr double maximumManualTrimMilliseconds = 100;
}  // namespace AdaptiveAcousticSpaceLimits

}  // namespace quorvel
