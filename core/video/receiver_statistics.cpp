/*
 * Converts receiver reports, and the device state nested in them, to and from JSON. The writer
 * puts out every field while the reader lets two be absent, so a key changed in one function must
 * change in the other.
 */
#include "core/video/receiver_statistics.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(StreamResourceState, thermalState, isLowPowerModeEnabled)

// By hand: older receivers omit framesEnqueued and resourceState (read as 0 and nominal).
void to_json(Json& j, const ReceiverStatistics& value) {
    json::put(j, "roundTripMilliseconds", value.roundTripMilliseconds);
    json::put(j, "packetsLost", value.packetsLost);
    json::put(j, "framesDropped", value.framesDropped);
    json::put(j, "framesEnqueued", value.framesEnqueued);
    json::put(j, "decodeMilliseconds", value.decodeMilliseconds);
    json::put(j, "renderQueueDepth", value.renderQueueDepth);
    json::put(j, "resourceState", value.resourceState);
}

void from_json(const Json& j, ReceiverStatistics& value) {
    json::get(j, "roundTripMilliseconds", value.roundTripMilliseconds);
    json::get(j, "packetsLost", value.packetsLost);
    json::get(j, "framesDropped", value.framesDropped);
    // Assigns even when the key is absent, so a reused object does not keep an earlier count.
    value.framesEnqueued = json::get<std::optional<std::uint64_t>>(j, "framesEnqueued").value_or(0);
    json::get(j, "decodeMilliseconds", value.decodeMilliseconds);
    json::get(j, "renderQueueDepth", value.renderQueueDepth);
    // The nominal default has normal pressure and leaves the other device's state unchanged in
    // combined().
    value.resourceState = json::get<std::optional<StreamResourceState>>(j, "resourceState")
                              .value_or(StreamResourceState::nominal());
}

}  // namespace quorvel
