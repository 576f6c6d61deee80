/*
 * Checks one device's reported audio path timing and supplies its JSON mapping. The route is
 * judged before the numbers, so a device on another route reports unsupportedOutputRoute even when
 * its figures are also out of range.
 */
#include "core/surround/distributed_audio_endpoint_timing.hpp"

#include <cmath>

#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"
#include "core/surround/distributed_stereo_audio_error.hpp"
#include "core/surround/distributed_stereo_audio_limits.hpp"

namespace quorvel {

namespace {

using Limits = DistributedStereoAudioLimits;

}  // namespace

void DistributedAudioEndpointTiming::validate() const {
    if (route != AcousticAudioRouteKind::builtIn) {
        throw DistributedStereoAudioError(DistributedStereoAudioErrorCase::unsupportedOutputRoute);
    }
    // The four figures share one error case, which doesn't tell which of them failed. The device
    // identifier isn't examined here; the calibrator matches it against the row.
    if (!finiteWithin(networkJitterMilliseconds, 0, Limits::maximumNetworkJitterMilliseconds) ||
        !finiteWithin(decodeMilliseconds, 0, Limits::maximumDecodeMilliseconds) ||
        !finiteWithin(outputPresentationLatencyMilliseconds, 0, Limits::maximumDelayMilliseconds) ||
        !finiteWithin(confidence, 0, 1.0)) {
        throw DistributedStereoAudioError(DistributedStereoAudioErrorCase::invalidEndpointTiming);
    }
}

QUORVEL_JSON_FIELDS(DistributedAudioEndpointTiming, deviceID, route, networkJitterMilliseconds,
                    decodeMilliseconds, outputPresentationLatencyMilliseconds, confidence)

}  // namespace quorvel
