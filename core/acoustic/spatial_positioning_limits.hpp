#pragma once

#include <cstdint>

namespace quorvel {

// The fixed limits of acoustic positioning: how many devices a measurement
// may join, which clocks and latencies are believable, how far apart two
// devices may be ranged, and how much the fusion trusts an acoustic order.
namespace SpatialPositioningLimits {
inline constexpr int minimumParticipantCount = 2;
inline constexpr int maximumParticipantCount = 4;
inline constexpr int minimumSamplesPerDirection = 2;
inline constexpr int maximumExchangeCount = 128;
inline constexpr double minimumSampleRateHz = 8000.0;
inline constexpr double maximumSampleRateHz = 192000.0;
inline constexpr double maximumSampleRateDeviationPPM = 1000.0;
inline constexpr double maximumEndpointLatencySeconds = 0.5;
inline constexpr double maximumExchangeDurationSeconds = 120.0;
inline constexpr double minimumDistanceMeters = 0.03;
inline constexpr double maximumDistanceMeters = 20.0;
inline constexpr double speedOfSoundMetersPerSecond = 343.2;
inline constexpr double minimumAcousticOrderConfidence = 0.62;
inline constexpr double minimumDirectionalEvidenceConfidence = 0.65;
}  // namespace SpatialPositioningLimits

}  // namespace quorvel
