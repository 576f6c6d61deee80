/*
 * Turns each receiver's surface into a challenge, compares the answers with those challenges, and
 * finally compares the challenges with the surfaces then present. No method alters the challenges
 * after construction, so both later checks work against the same snapshot. The caller sends the
 * challenges, feeds every answer to accept() and calls complete() last.
 */
#include "core/layout/calibration_surface_validation_barrier.hpp"

#include "core/protocol/protocol_validation_error.hpp"

namespace quorvel {
namespace {

using Case = CalibrationSurfaceValidationBarrierErrorCase;

[[noreturn]] void fail(Case errorCase) {
    throw CalibrationSurfaceValidationBarrierError(errorCase);
}

}  // namespace

CalibrationSurfaceValidationBarrier::CalibrationSurfaceValidationBarrier(
    const Uuid& sessionID, const Uuid& challengeID,
    const std::map<DeviceID, CalibrationSurfaceState>& surfaces)
    : sessionID_(sessionID), challengeID_(challengeID) {
    if (sessionID.isZero() || challengeID.isZero() || surfaces.empty() ||
        surfaces.size() > maximumReceiverCount) {
        fail(Case::invalidSurfaceSet);
    }
    for (const auto& [receiver, surface] : surfaces) {
        CalibrationSurfaceValidation challenge{sessionID, challengeID, receiver,
                                               surface.displayMode, surface.capabilities};
        // One refused challenge fails the whole construction, so no barrier exists that covers
        // only some of the receivers.
        try {
            challenge.validate();
        } catch (const ProtocolValidationError&) {
            // The barrier's own case: the protocol's reason is not the caller's.
            fail(Case::invalidSurfaceSet);
        }
        expectedValidations_.emplace(receiver, std::move(challenge));
    }
}

void CalibrationSurfaceValidationBarrier::accept(const CalibrationSurfaceValidation& validation,
                                                 bool accepted, const DeviceID& from) {
    // A receiver speaks only for itself, even for another expected receiver.
    if (validation.receiverID != from) fail(Case::unexpectedReceiver);
    const auto challenge = expectedValidations_.find(from);
    if (challenge == expectedValidations_.end()) fail(Case::unexpectedReceiver);
    if (validation != challenge->second) fail(Case::mismatchedResponse);
    // Tested after the match, so a refusal that does not repeat the challenge is reported as
    // mismatchedResponse, not receiverRejected.
    if (!accepted) fail(Case::receiverRejected);
    // The only change, made after every check has passed. A set keeps a repeated confirmation from
    // counting twice in isComplete().
    acceptedReceiverIDs_.insert(from);
}

void CalibrationSurfaceValidationBarrier::complete(
    const std::map<DeviceID, CalibrationSurfaceState>& currentSurfaces) const {
    // Equal counts plus a match for each challenged receiver mean the same receivers. Without this
    // test, a third receiver joining two challenged ones would go unnoticed.
    if (currentSurfaces.size() != expectedValidations_.size()) fail(Case::surfaceChanged);
    for (const auto& [receiver, challenge] : expectedValidations_) {
        const auto current = currentSurfaces.find(receiver);
        if (current == currentSurfaces.end() ||
            current->second.displayMode != challenge.displayMode ||
            current->second.capabilities != challenge.capabilities) {
            fail(Case::surfaceChanged);
        }
    }
}

}  // namespace quorvel
