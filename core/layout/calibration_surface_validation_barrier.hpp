#pragma once

#include <map>
#include <set>

#include "core/layout/calibration_surface_state.hpp"
#include "core/protocol/calibration_surface_validation.hpp"
#include "core/support/case_error.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// Why a surface confirmation was refused. No wording of its own: the host
// shows its own message and does not apply the proposal.
enum class CalibrationSurfaceValidationBarrierErrorCase {
    invalidSurfaceSet,
    unexpectedReceiver,
    mismatchedResponse,
    receiverRejected,
    surfaceChanged,
};
QUORVEL_ENUM_NAMES(CalibrationSurfaceValidationBarrierErrorCase, "invalidSurfaceSet",
                   "unexpectedReceiver", "mismatchedResponse", "receiverRejected",
                   "surfaceChanged");

using CalibrationSurfaceValidationBarrierError =
    CaseError<CalibrationSurfaceValidationBarrierErrorCase>;

// Holds back a calibration proposal until every display receiver concerned
// has confirmed that it still shows the surface the calibration measured.
// Built from each receiver's surface at the moment of the request; sends each
// its challenge, records each exact confirmation, and checks at the end that
// no surface changed meanwhile. A call that throws leaves the barrier as it
// was. Plain value: the caller stores the changed copy (on its main thread).
class CalibrationSurfaceValidationBarrier {
public:
    static constexpr std::size_t maximumReceiverCount = 4;

    // Throws invalidSurfaceSet for a zero identifier, fewer than 1 or more
    // than 4 surfaces, or a surface the protocol would refuse to send.
    CalibrationSurfaceValidationBarrier(
        const Uuid& sessionID, const Uuid& challengeID,
        const std::map<DeviceID, CalibrationSurfaceState>& surfaces);

    const Uuid& sessionID() const { return sessionID_; }
    const Uuid& challengeID() const { return challengeID_; }
    // The challenge to send to each receiver.
    const std::map<DeviceID, CalibrationSurfaceValidation>& expectedValidations() const {
        return expectedValidations_;
    }
    const std::set<DeviceID>& acceptedReceiverIDs() const { return acceptedReceiverIDs_; }

    // A response that arrived on the connection of receiver `from`: it must
    // speak for that receiver, repeat its challenge exactly and accept it. A
    // repeated confirmation changes nothing.
    void accept(const CalibrationSurfaceValidation& validation, bool accepted,
                const DeviceID& from);
    bool isComplete() const { return acceptedReceiverIDs_.size() == expectedValidations_.size(); }
    // surfaceChanged unless `currentSurfaces` names exactly the challenged
    // receivers with their challenged modes and capabilities. Does not look at
    // the confirmations: ask isComplete() first.
    void complete(const std::map<DeviceID, CalibrationSurfaceState>& currentSurfaces) const;

    bool operator==(const CalibrationSurfaceValidationBarrier&) const = default;

private:
    Uuid sessionID_;
    Uuid challengeID_;
    std::map<DeviceID, CalibrationSurfaceValidation> expectedValidations_;
    std::set<DeviceID> acceptedReceiverIDs_;
};

}  // namespace quorvel
