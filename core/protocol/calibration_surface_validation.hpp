#pragma once

#include "core/display/display_mode.hpp"
#include "core/protocol/receiver_capabilities.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_coding.hpp"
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

inline void to_json(Json& j, const CalibrationSurfaceValidation& value) {
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "displayMode", value.displayMode);
    json::put(j, "capabilities", value.capabilities);
}

inline void from_json(const Json& j, CalibrationSurfaceValidation& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "displayMode", value.displayMode);
    json::get(j, "capabilities", value.capabilities);
}

}  // namespace quorvel
