#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/clock/distributed_audio_clock_mapping.hpp"
#include "core/support/case_error.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

// Lining up sound and picture across a group of devices: every pipeline waits
// for the slowest, and host instants become receiver presentation instants.
// Pure value code for the receiver side; any thread.

namespace quorvel {

enum class DistributedAVSynchronizationErrorCase {
    invalidAudioLatency,
    invalidVideoLatency,
    duplicateReceiver,
    excessiveAdditionalDelay,
    invalidClockMapping,
    presentationTimeOverflow,
};

QUORVEL_ENUM_NAMES(DistributedAVSynchronizationErrorCase, "invalidAudioLatency",
                   "invalidVideoLatency", "duplicateReceiver", "excessiveAdditionalDelay",
                   "invalidClockMapping", "presentationTimeOverflow");

using DistributedAVSynchronizationError = CaseError<DistributedAVSynchronizationErrorCase>;

namespace DistributedAVSynchronizationLimits {
inline constexpr double maximumPipelineLatencyMilliseconds = 250.0;
inline constexpr double maximumAdditionalDelayMilliseconds = 120.0;
inline constexpr std::uint16_t maximumAudioPresentationLeadMilliseconds = 500;
}  // namespace DistributedAVSynchronizationLimits

struct DistributedVideoEndpointLatency {
    DeviceID receiverID;
    double pipelineLatencyMilliseconds = 0.0;
    bool operator==(const DistributedVideoEndpointLatency&) const = default;
};

struct DistributedVideoDelayAdjustment {
    DeviceID receiverID;
    double additionalDelayMilliseconds = 0.0;
    bool operator==(const DistributedVideoDelayAdjustment&) const = default;
};

struct DistributedAVSynchronizationPlan {
    double commonPresentationLatencyMilliseconds = 0.0;
    double additionalAudioDelayMilliseconds = 0.0;
    std::vector<DistributedVideoDelayAdjustment> videoAdjustments;
    double expectedMaximumSkewMilliseconds = 0.0;
    bool operator==(const DistributedAVSynchronizationPlan&) const = default;
};

QUORVEL_JSON_DECLARE(DistributedVideoEndpointLatency);
QUORVEL_JSON_DECLARE(DistributedVideoDelayAdjustment);
QUORVEL_JSON_DECLARE(DistributedAVSynchronizationPlan);

namespace DistributedAVSynchronizationPlanner {
// Throws DistributedAVSynchronizationError.
DistributedAVSynchronizationPlan plan(double audioPipelineLatencyMilliseconds,
                                      std::span<const DistributedVideoEndpointLatency> endpoints);
}  // namespace DistributedAVSynchronizationPlanner

// Host instant → receiver presentation instant: the clock mapping applied to
// the host instant plus the audio presentation lead.
class DistributedVideoPresentationTimeline {
public:
    // Throws invalidClockMapping, then excessiveAdditionalDelay for a lead above 500 ms.
    DistributedVideoPresentationTimeline(const DistributedAudioClockMapping& clockMapping,
                                         std::uint16_t audioPresentationLeadMilliseconds);

    const DistributedAudioClockMapping& clockMapping() const { return clockMapping_; }
    std::uint16_t audioPresentationLeadMilliseconds() const { return lead_; }

    // Throws presentationTimeOverflow when the instant leaves the 64-bit range.
    std::uint64_t receiverPresentationTime(std::uint64_t hostNanoseconds) const;

    bool operator==(const DistributedVideoPresentationTimeline&) const = default;

private:
    DistributedAudioClockMapping clockMapping_;
    std::uint16_t lead_;
};

}  // namespace quorvel
