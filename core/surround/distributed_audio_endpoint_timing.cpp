#include "core/surround/distributed_audio_endpoint_timing.hpp"

#include <cmath>

#include "core/support/json_fields.hpp"
#include "core/surround/distributed_stereo_audio_error.hpp"
#include "core/surround/distributed_stereo_audio_limits.hpp"

namespace quorvel {

namespace {

using Limits = DistributedStereoAudioLimits;

bool within(double value, double high) {
    return std::isfinite(value) && value >= 0.0 && value <= high;
}

}  // namespace

void DistributedAudioEndpointTiming::validate() const {
    if (route != AcousticAudioRouteKind::builtIn) {
        throw DistributedStereoAudioError(DistributedStereoAudioErrorCase::unsupportedOutputRoute);
    }
    if (!within(networkJitterMilliseconds, Limits::maximumNetworkJitterMilliseconds) ||
        !within(decodeMilliseconds, Limits::maximumDecodeMilliseconds) ||
        !within(outputPresentationLatencyMilliseconds, Limits::maximumDelayMilliseconds) ||
        !within(confidence, 1.0)) {
        throw DistributedStereoAudioError(DistributedStereoAudioErrorCase::invalidEndpointTiming);
    }
}

QUORVEL_JSON_FIELDS(DistributedAudioEndpointTiming, deviceID, route, networkJitterMilliseconds,
                    decodeMilliseconds, outputPresentationLatencyMilliseconds, confidence)

}  // namespace quorvel
