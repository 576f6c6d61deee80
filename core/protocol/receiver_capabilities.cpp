/*
 * Names the struct's fields for its JSON form; a field added to ReceiverCapabilities has to be
 * added to this list too.
 */
#include "core/protocol/receiver_capabilities.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ReceiverCapabilities, platform, nativeWidth, nativeHeight, maximumRefreshRate,
                    maximumStreamPixelDimension, compatibilityTier, supportsHEVC, supportsHDR,
                    supportsTouch, remoteInputCapabilities, roomAcousticMeasurementProtocolVersion)

}  // namespace quorvel
