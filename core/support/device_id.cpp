/*
 * Defines the JSON conversion for DeviceID, with rawValue as its one field.
 */
#include "core/support/device_id.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(DeviceID, rawValue)

}  // namespace quorvel
