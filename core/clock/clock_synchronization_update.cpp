/*
 * Defines the JSON conversion of the probe ticket, covering all five of its fields.
 */
#include "core/clock/clock_synchronization_update.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ClockSynchronizationProbeTicket, nodeID, sessionID, generation, sequence,
                    hostSentNanoseconds)

}  // namespace quorvel
