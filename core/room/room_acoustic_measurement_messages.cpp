/*
 * Builds the start and status messages from the request they belong to, and lists the fields with
 * which the five room measurement messages are read and written as JSON. Both builders copy the
 * identifiers from the request, so a reply matches the challenge it answers without the caller
 * repeating them.
 */
#include "core/room/room_acoustic_measurement_messages.hpp"

#include "core/acoustic/prepare_start_cancel_control.hpp"
#include "core/support/json_fields.hpp"
#include "core/support/json_one_of.hpp"

namespace quorvel {

// The values are matched to members by position. The three clock identifiers share one type, so
// swapping them would still compile and bind the start to the wrong clock; keep this order in step
// with the struct.
RoomAcousticMeasurementStart RoomAcousticMeasurementStart::forRequest(
    std::uint16_t protocolVersion, const RoomAcousticMeasurementRequest& request,
    Uuid clockSessionID, Uuid clockGeneration, Uuid clockCalibrationID,
    std::uint64_t targetHostEmissionTimeNanoseconds) {
    return {protocolVersion,
            request.sessionID,
            request.challengeID,
            request.measurementDeviceID,
            request.speakerDeviceID,
            clockSessionID,
            clockGeneration,
            clockCalibrationID,
            targetHostEmissionTimeNanoseconds};
}

// Carries no speaker, because the challenge already differs for each one. Phase and failure are
// taken as given, so a pair that does not belong together is found by `validate`, not here.
RoomAcousticMeasurementStatus RoomAcousticMeasurementStatus::forRequest(
    std::uint16_t protocolVersion, const RoomAcousticMeasurementRequest& request,
    RoomAcousticMeasurementPhase phase, std::optional<RoomAcousticMeasurementFailure> failure) {
    return {
        protocolVersion, request.sessionID, request.challengeID, request.measurementDeviceID, phase,
        failure};
}

// Each list names every member of its struct, so a new member has to be added here as well. The
// control differs: it is one of three alternatives, whose names come from a shared table.
QUORVEL_JSON_FIELDS(RoomAcousticMeasurementRequest, protocolVersion, sessionID, challengeID,
                    measurementDeviceID, speakerDeviceID, sessionBindingToken, placementRevision,
                    speakerRouteFingerprint, optimizationMode, captureDurationMilliseconds, signal,
                    requiresLocalUserApproval, rawAudioMustRemainOnDevice,
                    automaticCorrectionApplicationAllowed)

QUORVEL_JSON_FIELDS(RoomAcousticMeasurementStart, protocolVersion, sessionID, challengeID,
                    measurementDeviceID, speakerDeviceID, clockSessionID, clockGeneration,
                    clockCalibrationID, targetHostEmissionTimeNanoseconds)

QUORVEL_JSON_UNLABELLED(RoomAcousticMeasurementControl::Prepare, request)
QUORVEL_JSON_UNLABELLED(RoomAcousticMeasurementControl::StartAt, start)
QUORVEL_JSON_FIELDS(RoomAcousticMeasurementControl::Cancel, protocolVersion, sessionID, challengeID,
                    measurementDeviceID)

QUORVEL_JSON_ONE_OF(RoomAcousticMeasurementControl, value, kPrepareStartCancelCaseNames)

QUORVEL_JSON_FIELDS(RoomAcousticMeasurementStatus, protocolVersion, sessionID, challengeID,
                    measurementDeviceID, phase, failure)

QUORVEL_JSON_FIELDS(RoomAcousticMeasurementReport, protocolVersion, sessionID, challengeID,
                    measurementDeviceID, speakerDeviceID, placementRevision,
                    speakerRouteFingerprint, optimizationMode, directPathDelayMilliseconds,
                    relativeLevelDBFS, signalToNoiseRatioDB, confidence, bandMeasurements,
                    rawAudioWasDiscarded, requiresUserReview, automaticCorrectionApplicationAllowed)

}  // namespace quorvel
