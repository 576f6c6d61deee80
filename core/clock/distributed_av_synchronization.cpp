#include "core/clock/distributed_av_synchronization.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {

namespace limits = DistributedAVSynchronizationLimits;
using Case = DistributedAVSynchronizationErrorCase;

[[noreturn]] void fail(Case c) {
    throw DistributedAVSynchronizationError(c);
}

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
    common = std::max(common, audioPipelineLatencyMilliseconds);

    DistributedAVSynchronizationPlan result;
    result.commonPresentationLatencyMilliseconds = common;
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
    if (lead > std::numeric_limits<std::uint64_t>::max() - hostNanoseconds) {
        fail(Case::presentationTimeOverflow);
    }
    const auto receiver = clockMapping_.receiverTime(hostNanoseconds + lead);
    if (!receiver) fail(Case::presentationTimeOverflow);
    return *receiver;
}

void to_json(Json& j, const DistributedVideoEndpointLatency& value) {
    j = Json::object();
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "pipelineLatencyMilliseconds", value.pipelineLatencyMilliseconds);
}

void from_json(const Json& j, DistributedVideoEndpointLatency& value) {
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "pipelineLatencyMilliseconds", value.pipelineLatencyMilliseconds);
}

void to_json(Json& j, const DistributedVideoDelayAdjustment& value) {
    j = Json::object();
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "additionalDelayMilliseconds", value.additionalDelayMilliseconds);
}

void from_json(const Json& j, DistributedVideoDelayAdjustment& value) {
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "additionalDelayMilliseconds", value.additionalDelayMilliseconds);
}

void to_json(Json& j, const DistributedAVSynchronizationPlan& value) {
    j = Json::object();
    json::put(j, "commonPresentationLatencyMilliseconds",
              value.commonPresentationLatencyMilliseconds);
    json::put(j, "additionalAudioDelayMilliseconds", value.additionalAudioDelayMilliseconds);
    json::put(j, "videoAdjustments", value.videoAdjustments);
    json::put(j, "expectedMaximumSkewMilliseconds", value.expectedMaximumSkewMilliseconds);
}

void from_json(const Json& j, DistributedAVSynchronizationPlan& value) {
    json::get(j, "commonPresentationLatencyMilliseconds",
              value.commonPresentationLatencyMilliseconds);
    json::get(j, "additionalAudioDelayMilliseconds", value.additionalAudioDelayMilliseconds);
    json::get(j, "videoAdjustments", value.videoAdjustments);
    json::get(j, "expectedMaximumSkewMilliseconds", value.expectedMaximumSkewMilliseconds);
}

}  // namespace quorvel
