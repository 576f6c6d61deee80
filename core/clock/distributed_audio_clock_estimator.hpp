#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/clock/distributed_audio_clock_exchange.hpp"
#include "core/clock/distributed_audio_clock_mapping.hpp"

namespace quorvel {

struct DistributedAudioClockEstimation {
    DistributedAudioClockMapping mapping;
    int acceptedExchangeCount = 0;
    int rejectedOutlierCount = 0;
    std::uint64_t medianRoundTripNanoseconds = 0;

    bool operator==(const DistributedAudioClockEstimation&) const = default;
};

// Fits the host-to-receiver clock mapping from 4 to 64 exchanges: drops
// round-trip outliers, fits a weighted line (or only an offset while the
// exchanges span less than 5 s), and reports uncertainty and confidence. Every
// double operation is a separate IEEE operation in a fixed order, so host and
// receiver compute the same bits. Stateless and allocation-free; any thread.
namespace DistributedAudioClockEstimator {

// Throws DistributedAudioSynchronizationError; the first failed test decides.
DistributedAudioClockEstimation estimate(std::span<const DistributedAudioClockExchange> exchanges);

// The confidence of a fit: retention × (samples × √(drift × uncertainty)), in
// exactly this grouping, each factor clamped to 0...1 (retention at least 0.5).
double confidence(int keptCount, int inputCount, double absoluteDriftPartsPerMillion,
                  double uncertaintyMilliseconds);

// The round-trip outlier filter: keeps, in input order, every exchange whose
// round trip is at most median + max(3 × MAD, 0.5 ms).
std::vector<DistributedAudioClockExchange> rejectingOutliers(
    std::span<const DistributedAudioClockExchange> exchanges);

}  // namespace DistributedAudioClockEstimator

}  // namespace quorvel
