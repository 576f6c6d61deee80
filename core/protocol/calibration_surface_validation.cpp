/*
 * Checks a calibration challenge in stages: the identifiers, then the mode and the capabilities by
 * their own rules, then one against the other. A failed stage is reported as the single case
 * invalidCalibrationSurface.
 */
#include "core/protocol/calibration_surface_validation.hpp"

#include <algorithm>

#include "core/protocol/display_payload_validation.hpp"
#include "core/protocol/receiver_descriptor.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

void CalibrationSurfaceValidation::validate() const {
    auto fail = [] {
        throw ProtocolValidationError(ProtocolValidationErrorCase::invalidCalibrationSurface);
    };
    if (sessionID.isZero() || challengeID.isZero() || receiverID.isZero()) fail();
    try {
        // Qualified because the plain name would find this struct's own validate().
        quorvel::validate(displayMode);
        // A temporary descriptor with a fixed name lets the descriptor's rules check the receiver
        // and its capabilities.
        ReceiverDescriptor{receiverID, "Calibration Surface", capabilities}.validate();
    } catch (const ProtocolValidationError&) {
        fail();
    }
    // The stream limit applies to the longer side in either orientation: a 1440 by 2560 mode needs
    // a limit of at least 2560.
    auto longestModeSide = std::max(displayMode.pixelWidth, displayMode.pixelHeight);
    auto streamLimit = capabilities.maximumStreamPixelDimension.value_or(
        QuorvelProtocolLimits::maximumDisplayDimension);
    if (capabilities.nativeWidth < displayMode.pixelWidth ||
        capabilities.nativeHeight < displayMode.pixelHeight || longestModeSide > streamLimit ||
        capabilities.maximumRefreshRate < displayMode.refreshRate) {
        fail();
    }
}

QUORVEL_JSON_FIELDS(CalibrationSurfaceValidation, sessionID, challengeID, receiverID, displayMode,
                    capabilities)

}  // namespace quorvel
