/*
 * Defines the JSON conversion of the input envelope from its five fields.
 */
#include "core/input/remote_input_envelope.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(RemoteInputEnvelope, grantID, sequence, displayID, event, sentAtNanoseconds)

}  // namespace quorvel
