#pragma once

#include <cstdint>

#include "core/acoustic/spatial_positioning_limits.hpp"

namespace quorvel {

// The fixed numbers of listener localization: how many microphones take part,
// the search region's spans, the latency, arrival and clock bounds of an
// observation, the capture window, the grades of a direction hint and of a
// position, and what counts as a speaker being moved.
namespace ListenerAcousticLocalizationLimits {
inline constexpr std::int64_t minimumParticipantCount = 2;
// Fewer microphones than this give a direction hint, not a position.
inline constexpr std::int64_t minimumPositionParticipantCount = 3;
inline constexpr std::int64_t maximumParticipantCount = 5;
inline constexpr double minimumSearchSpanMeters = 0.25;
inline constexpr double maximumSearchSpanMeters = 20.0;
inline constexpr double maximumInputLatencyMilliseconds = 500.0;
// Between two microphones, after each one's input latency is taken off.
inline constexpr double maximumArrivalDifferenceMilliseconds = 250.0;
inline constexpr std::int64_t minimumCaptureDurationMilliseconds = 1200;
inline constexpr std::int64_t maximumCaptureDurationMilliseconds = 3000;
inline constexpr double minimumGeometryReviewConfidence = 0.75;
inline constexpr double maximumClockUncertaintyMilliseconds = 8.0;
// Summed over the two microphones of a direction hint.
inline constexpr double maximumDirectionClockUncertaintyMilliseconds = 1.5;
inline constexpr double minimumDirectionConfidence = 0.55;
inline constexpr double maximumGeometryReviewResidualMeters = 0.08;
inline constexpr double minimumEntryWeight = 0.01;
// How far an observed path difference may exceed the microphones' spacing.
inline constexpr double arrivalPathToleranceMeters = 0.2;
inline constexpr std::int64_t placementStableDurationMilliseconds = 1500;
inline constexpr double placementAttitudeChangeDegrees = 7.0;
inline constexpr double placementAccelerationG = 0.12;
inline constexpr double placementRotationRateRadiansPerSecond = 0.8;
// Every acoustic distance, path difference and travel time of listener
// localization is converted with the ranging code's one value, 343.2 m/s.
inline constexpr double speedOfSoundMetersPerSecond =
    SpatialPositioningLimits::speedOfSoundMetersPerSecond;
}  // namespace ListenerAcousticLocalizationLimits

}  // namespace quorvel
