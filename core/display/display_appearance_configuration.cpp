/*
 * Lists the members that take part in the JSON form of the appearance settings.
 */
#include "core/display/display_appearance_configuration.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(DisplayAppearanceConfiguration, receiverID, brightness, contrast, saturation,
                    whitePointKelvin, panelBrightness)

}  // namespace quorvel
