/*
 * Defines the JSON conversion of the capability request and of the grant answering it.
 */
#include "core/input/remote_input_grant.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(RemoteInputCapabilityRequest, receiverID, displayID, capabilities)
QUORVEL_JSON_FIELDS(RemoteInputGrant, id, receiverID, displayID, capabilities, validForMilliseconds)

}  // namespace quorvel
