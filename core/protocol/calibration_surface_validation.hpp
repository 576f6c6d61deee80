#pragma once

#include "core/display/display_mode.hpp"
#include "core/protocol/receiver_capabilities.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The challenge with which the host asks a display receiver to confirm the
// mode and capabilities a calibration proposal was computed on, before the
// proposal is applied. Expected back unchanged with a verdict; any field that
// differs makes the answer a mismatch. Plain value; any thread.
struct CalibrationSurfaceValidation {
    Uuid sessionID;
    Uuid challengeID;  // one per attempt to apply a proposal
    DeviceID receiverID;
    DisplayMode displayMode;
    ReceiverCapabilities capabilities;

    // Throws ProtocolValidationError(invalidCalibrationSurface) for any fault.
    void validate() const;

    bool operator==(const CalibrationSurfaceValidation&) const = default;
};

QUORVEL_JSON_DECLARE(CalibrationSurfaceValidation);

}  // namespace quorvel
