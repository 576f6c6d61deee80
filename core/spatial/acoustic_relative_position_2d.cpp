/*
 * Defines the JSON fields of a device's position: deviceID and position.
 */
#include "core/spatial/acoustic_relative_position_2d.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(AcousticRelativePosition2D, deviceID, position)

}  // namespace quorvel
