/*
 * Works out how long each pipeline must wait so that sound and picture appear together, and turns
 * host instants into receiver presentation instants. The planner takes the slowest latency as the
 * common one and gives the others the difference as delay. The timeline is separate from the plan:
 * it checks its clock mapping and lead once, on construction, and later conversions rely on that.
 */
#include "core/clock/distributed_av_synchronization.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

namespace limits = DistributedAVSynchronizationLimits;
using Case = DistributedAVSynchronizationErrorCase;

[[noreturn]] void fail(Case c) {
    throw DistributedAVSynchronizationError(c);
}

// Both ends, 0 and 250 ms, are accepted; NaN and infinities are not.
bool isPipelineLatency(double milliseconds) {
    return std::isfinite(milliseconds) && milliseconds >= 0.0 &&
           milliseconds <= limits::maximumPipelineLatencyMilliseconds;
}

}  // namespace

namespace DistributedAVSynchronizationPlanner {

DistributedAVSynchronizationPlan plan(double audioPipelineLatencyMilliseconds,
                                      std::span<const DistributedVideoEndpointLatency> endpoints) {
    if (!isPipelineLatency(audioPipelineLatencyMilliseconds)) fail(Case::invalidAudioLatency);
    double common = 0.0;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        // Compares with each earlier endpoint, so the work grows with the square of the count. The
        // first offending endpoint decides the error, and a duplicate is reported ahead of a bad
        // latency on the same endpoint.
        for (std::size_t earlier = 0; earlier < i; ++earlier) {
            if (endpoints[earlier].receiverID == endpoints[i].receiverID) {
                fail(Case::duplicateReceiver);
            }
        }
        if (!isPipelineLatency(endpoints[i].pipelineLatencyMilliseconds)) {
            fail(Case::invalidVideoLatency);
        }
        common = std::max(common, endpoints[i].pipelineLatencyMilliseconds);
    }
    // With no endpoints this leaves the audio latency as the common one and the audio delay at
    // zero.
    common = std::max(common, audioPipelineLatencyMilliseconds);

    DistributedAVSynchronizationPlan result;
    result.commonPresentationLatencyMilliseconds = common;
    // For audio at 40 ms and video at 100 and 70 ms, the common latency is 100, the audio delay 60
    // and the video delays 0 and 30. Audio at 10 ms with video at 140 would need 130 and is
    // refused.
    result.additionalAudioDelayMilliseconds = common - audioPipelineLatencyMilliseconds;
    if (result.additionalAudioDelayMilliseconds > limits::maximumAdditionalDelayMilliseconds) {
        fail(Case::excessiveAdditionalDelay);
    }
    for (const auto& endpoint : endpoints) {
        const double delay = common - endpoint.pipelineLatencyMilliseconds;
        if (delay > limits::maximumAdditionalDelayMilliseconds)
            fail(Case::excessiveAdditionalDelay);
        result.videoAdjustments.push_back({endpoint.receiverID, delay});
    }
    // Each latency plus its delay comes to the common latency, so the plan itself expects no skew;
    // nothing is measured here.
    result.expectedMaximumSkewMilliseconds = 0.0;
    return result;
}

}  // namespace DistributedAVSynchronizationPlanner

DistributedVideoPresentationTimeline::DistributedVideoPresentationTimeline(
    const DistributedAudioClockMapping& clockMapping,
    std::uint16_t audioPresentationLeadMilliseconds)
    : clockMapping_(clockMapping), lead_(audioPresentationLeadMilliseconds) {
    if (!clockMapping.isValid()) fail(Case::invalidClockMapping);
    if (audioPresentationLeadMilliseconds > limits::maximumAudioPresentationLeadMilliseconds) {
        fail(Case::excessiveAdditionalDelay);
    }
}

std::uint64_t DistributedVideoPresentationTimeline::receiverPresentationTime(
    std::uint64_t hostNanoseconds) const {
    const std::uint64_t lead = static_cast<std::uint64_t>(lead_) * 1'000'000;
    // Comparing against the remaining room keeps the test itself from wrapping.
    if (lead > std::numeric_limits<std::uint64_t>::max() - hostNanoseconds) {
        fail(Case::presentationTimeOverflow);
    }
    // The lead is added on the host's clock, before mapping, so the rate applies to it as well.
    const auto receiver = clockMapping_.receiverTime(hostNanoseconds + lead);
    if (!receiver) fail(Case::presentationTimeOverflow);
    return *receiver;
}

QUORVEL_JSON_FIELDS(DistributedVideoEndpointLatency, receiverID, pipelineLatencyMilliseconds)

QUORVEL_JSON_FIELDS(DistributedVideoDelayAdjustment, receiverID, additionalDelayMilliseconds)

QUORVEL_JSON_FIELDS(DistributedAVSynchronizationPlan, commonPresentationLatencyMilliseconds,
                    additionalAudioDelayMilliseconds, videoAdjustments,
                    expectedMaximumSkewMilliseconds)

}  // namespace quorvel
