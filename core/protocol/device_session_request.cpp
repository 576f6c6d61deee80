/*
 * Defines the JSON coding of a session request from its fields.
 */
#include "core/protocol/device_session_request.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(DeviceSessionRequest, id, receiverID, roles)

}  // namespace quorvel
