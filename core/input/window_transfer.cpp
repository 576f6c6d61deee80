/*
 * Lists the fields that make up the JSON form of a window-transfer request and its response.
 */
#include "core/input/window_transfer.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(WindowTransferRequest, id, receiverID, destination)
QUORVEL_JSON_FIELDS(WindowTransferResponse, requestID, receiverID, destination, outcome)

}  // namespace quorvel
