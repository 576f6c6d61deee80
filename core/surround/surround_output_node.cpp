/*
 * Defines the JSON form of an output node, capabilities included.
 */
#include "core/surround/surround_output_node.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(SurroundOutputNode, id, deviceID, kind, displayName, capabilities)

}  // namespace quorvel
