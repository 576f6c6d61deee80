#include "core/acoustic/acoustic_endpoint_latency.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(AcousticEndpointLatency, route, inputSeconds, outputSeconds)

}  // namespace quorvel
