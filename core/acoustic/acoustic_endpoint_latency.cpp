/*
 * Checks one endpoint's route and latencies and maps them to JSON. The route is tested first, so
 * an unsupported one is reported even when the latencies are bad too.
 */
#include "core/acoustic/acoustic_endpoint_latency.hpp"

#include <cmath>

#include "core/acoustic/spatial_positioning_error.hpp"
#include "core/acoustic/spatial_positioning_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

void AcousticEndpointLatency::validate() const {
    using Error = SpatialPositioningError;
    using Case = SpatialPositioningErrorCase;
    if (route != AcousticAudioRouteKind::builtIn) throw Error(Case::unsupportedAudioRoute);
    // A NaN would slip through the range tests below, since both of their comparisons are false
    // for it.
    if (!std::isfinite(inputSeconds) || !std::isfinite(outputSeconds)) {
        throw Error(Case::invalidLatency);
    }
    constexpr double maximum = SpatialPositioningLimits::maximumEndpointLatencySeconds;
    if (inputSeconds < 0 || inputSeconds > maximum) throw Error(Case::invalidLatency);
    if (outputSeconds < 0 || outputSeconds > maximum) throw Error(Case::invalidLatency);
}

QUORVEL_JSON_FIELDS(AcousticEndpointLatency, route, inputSeconds, outputSeconds)

}  // namespace quorvel
