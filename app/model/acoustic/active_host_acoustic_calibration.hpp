#pragma once

#include <map>
#include <set>

#include "core/acoustic/acoustic_calibration_messages.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The device-clock state one device's start of a distance measurement is
// bound to.
struct ActiveHostAcousticClockBinding {
    Uuid deviceSessionID;
    Uuid generation;
    Uuid calibrationID;
    bool operator==(const ActiveHostAcousticClockBinding&) const = default;
};

// The running distance measurement between the two end speakers. From the
// moment its start on the common clock is fixed (`hasBegun`) no device clock
// is probed or re-calibrated, so the bindings stay the receivers' current
// calibrations.
struct ActiveHostAcousticCalibration {
    Uuid sessionID;
    Uuid challengeID;
    // Exactly two: the initiator's and the responder's request, keyed by the
    // receiver each goes to.
    std::map<DeviceID, AcousticCalibrationRequest> requests;
    std::map<DeviceID, ActiveHostAcousticClockBinding> clockBindings;
    std::set<DeviceID> readyReceiverIDs;
    std::map<DeviceID, AcousticCalibrationObservation> observations;
    bool hasBegun = false;
    int attemptIndex = 0;

    bool involves(const DeviceID& receiver) const { return requests.contains(receiver); }
};

}  // namespace quorvel
