#include "core/display/display_layout.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(DisplayPoint, x, y)
QUORVEL_JSON_FIELDS(DisplaySize, width, height)
QUORVEL_JSON_FIELDS(DisplayRectangle, origin, size)
QUORVEL_JSON_FIELDS(DisplayNode, id, displayID, name, origin, size, isPrimary)
QUORVEL_JSON_FIELDS(DisplayLayout, displays)

}  // namespace quorvel
