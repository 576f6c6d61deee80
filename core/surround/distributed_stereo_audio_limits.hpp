#pragma once

#include <cstddef>

namespace quorvel {

// The constants of the distributed stereo model.
struct DistributedStereoAudioLimits {
    static constexpr std::size_t minimumSpeakerCount = 2;
    static constexpr std::size_t maximumSpeakerCount = 4;
    // Longest additional delay, output presentation latency and direct arrival.
    static constexpr double maximumDelayMilliseconds = 500;
    // Largest level spread the digital gain can match, and its deepest cut for it.
    static constexpr double maximumLevelMatchingDB = 12;
    static constexpr double maximumEqualizerBoostDB = 3;
    static constexpr double maximumEqualizerCutDB = 6;
    static constexpr double minimumBandFrequencyHz = 60;
    static constexpr double maximumBandFrequencyHz = 18000;
    static constexpr std::size_t maximumFrequencyBandCount = 16;
    static constexpr double minimumPlanConfidence = 0.62;
    static constexpr double maximumAudioPacketAgeMilliseconds = 50;

    static constexpr double maximumNetworkJitterMilliseconds = 200;
    static constexpr double maximumDecodeMilliseconds = 200;
    static constexpr double maximumBandResponseDB = 40;
    static constexpr double maximumTargetPlayoutLatencyMilliseconds = 1000;
    // The deepest level-matching cut plus the largest boost it must make room for.
    static constexpr double minimumDigitalGainDB =
        -(maximumLevelMatchingDB + maximumEqualizerBoostDB);
    static constexpr double minimumJitterHeadroomMilliseconds = 5;
};

}  // namespace quorvel
