/*
 * Gives display modes their JSON form from the four stored members.
 */
#include "core/display/display_mode.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(DisplayMode, pixelWidth, pixelHeight, logicalScale, refreshRate)

}  // namespace quorvel
