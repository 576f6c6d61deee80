/*
 * Defines the JSON conversion of CursorOverlayConfiguration over all five of its fields.
 */
#include "core/video/cursor_overlay_configuration.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(CursorOverlayConfiguration, receiverID, videoSessionToken, sourceWidth,
                    sourceHeight, isEnabled)

}  // namespace quorvel
