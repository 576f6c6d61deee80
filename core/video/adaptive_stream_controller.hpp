#pragma once

#include <cstdint>

#include "core/video/receiver_statistics.hpp"

namespace quorvel {

// The output of one adaptation step for one receiver.
struct StreamTuning {
    std::int64_t targetBitrate = 0;  // bit/s
    std::int64_t framesPerSecond = 0;
    double scale = 1.0;  // 0.5 ... 1.0 in steps of 0.125
    bool shouldForceKeyFrame = false;
    StreamResourcePressure resourcePressure = StreamResourcePressure::normal;

    bool operator==(const StreamTuning&) const = default;
};

enum class FrameDropHealth { clean, tolerable, unhealthy };

// What the host's own encoder did between two samples: frames it encoded and
// frames its queue gate dropped because it was still busy.
struct EncoderLoad {
    std::uint64_t framesEncoded = 0;
    std::uint64_t framesDropped = 0;
    bool operator==(const EncoderLoad&) const = default;
};

// Turns each accepted statistics sample of one receiver into a new tuning:
// quick to reduce (bitrate first, then frame rate, then scale), slow to
// recover (scale first, then frame rate, then bitrate), capped by the worse of
// the two devices' heat and power state, which rises at once and falls one
// level per eight calmer samples. A value type the model keeps per receiver
// and updates on the main actor.
class AdaptiveStreamController {
public:
    static constexpr std::int64_t kResourceRecoverySampleThreshold = 8;
    static constexpr std::int64_t kHighLatencySampleThreshold = 3;

    AdaptiveStreamController(std::int64_t initialBitrate, std::int64_t minimumBitrate,
                             std::int64_t maximumBitrate, std::int64_t minimumFramesPerSecond,
                             std::int64_t framesPerSecond, std::int64_t startupGraceSamples);

    // An encoder that drops frames at its gate as a link drops them would
    // (unhealthy by the same rule) cannot keep up; no lower bitrate helps it,
    // so the step goes straight to fewer frames or, at the lowest frame rate,
    // a smaller picture, and is not healthy.
    StreamTuning update(const ReceiverStatistics& statistics,
                        const StreamResourceState& hostResourceState,
                        const EncoderLoad& encoderLoad = {});

    static FrameDropHealth frameDropHealth(const ReceiverStatistics& statistics,
                                           std::int64_t framesPerSecond);

    const StreamTuning& tuning() const { return tuning_; }
    std::int64_t minimumBitrate() const { return minimumBitrate_; }
    std::int64_t maximumBitrate() const { return maximumBitrate_; }
    std::int64_t minimumFramesPerSecond() const { return minimumFramesPerSecond_; }
    std::int64_t maximumFramesPerSecond() const { return maximumFramesPerSecond_; }
    std::int64_t startupGraceSamplesRemaining() const { return startupGraceSamplesRemaining_; }

private:
    void applyPressureHysteresis(StreamResourcePressure samplePressure);
    void applyPressureCaps();
    void reduce(FrameDropHealth health);
    void reduceFramesOrScale();
    void recoverOneStep();

    std::int64_t minimumBitrate_;
    std::int64_t maximumBitrate_;
    std::int64_t minimumFramesPerSecond_;
    std::int64_t maximumFramesPerSecond_;
    StreamTuning tuning_;
    std::int64_t healthySamples_ = 0;
    std::int64_t startupGraceSamplesRemaining_;
    StreamResourcePressure appliedResourcePressure_ = StreamResourcePressure::normal;
    std::int64_t resourceRecoverySamples_ = 0;
    std::int64_t highLatencySamples_ = 0;
};

// Decides when a device has been critically hot for too long: true from the
// limit-th consecutive critical sample on.
class SustainedCriticalThermalGate {
public:
    explicit SustainedCriticalThermalGate(std::int64_t criticalSampleLimit);

    bool update(StreamResourcePressure pressure);

    std::int64_t criticalSampleLimit() const { return criticalSampleLimit_; }
    std::int64_t criticalSampleCount() const { return criticalSampleCount_; }

private:
    std::int64_t criticalSampleLimit_;
    std::int64_t criticalSampleCount_ = 0;
};

}  // namespace quorvel
