#include "core/clock/clock_synchronization_update.hpp"

namespace quorvel {

void to_json(Json& j, const ClockSynchronizationProbeTicket& value) {
    j = Json::object();
    json::put(j, "nodeID", value.nodeID);
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "generation", value.generation);
    json::put(j, "sequence", value.sequence);
    json::put(j, "hostSentNanoseconds", value.hostSentNanoseconds);
}

void from_json(const Json& j, ClockSynchronizationProbeTicket& value) {
    json::get(j, "nodeID", value.nodeID);
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "generation", value.generation);
    json::get(j, "sequence", value.sequence);
    json::get(j, "hostSentNanoseconds", value.hostSentNanoseconds);
}

}  // namespace quorvel
