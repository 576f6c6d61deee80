#pragma once

#include <cstdint>

namespace quorvel {

// The bounds the estimator and the mapping and deadline checks share.
namespace DistributedAudioSynchronizationLimits {
inline constexpr int minimumObservationCount = 4;
inline constexpr int maximumObservationCount = 64;
inline constexpr std::uint64_t minimumObservationSpanNanoseconds = 100'000'000;
inline constexpr std::uint64_t driftEstimationSpanNanoseconds = 5'000'000'000;
inline constexpr std::uint64_t maximumRoundTripNanoseconds = 1'000'000'000;
inline constexpr double maximumClockDriftPartsPerMillion = 1000.0;
inline constexpr double maximumClockUncertaintyMilliseconds = 8.0;
inline constexpr double maximumLatePresentationMilliseconds = 50.0;
// Not a named limit of its own: the largest offset a valid mapping may carry.
inline constexpr double maximumOffsetNanoseconds = 60'000'000'000.0;
}  // namespace DistributedAudioSynchronizationLimits

}  // namespace quorvel
