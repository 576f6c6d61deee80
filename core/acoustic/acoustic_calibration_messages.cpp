/*
 * Builds start orders from requests, matches the two, and lists the fields that carry each message
 * to and from JSON. A start takes its identity from the request, so the two can be paired again
 * later by the same three identifiers. The rules on the values themselves are applied separately,
 * through each type's validate().
 */
#include "core/acoustic/acoustic_calibration_messages.hpp"

#include "core/acoustic/prepare_start_cancel_control.hpp"
#include "core/support/json_fields.hpp"
#include "core/support/json_one_of.hpp"

namespace quorvel {

// The three clock identifiers share one type, so swapping two of them still compiles. Nothing is
// checked here: a zero target is caught by the start's validate().
AcousticCalibrationStart AcousticCalibrationStart::forRequest(
    const AcousticCalibrationRequest& request, Uuid clockSessionID, Uuid clockGeneration,
    Uuid clockCalibrationID, std::uint64_t targetHostEmissionTimeNanoseconds) {
    return {request.sessionID,
            request.challengeID,
            request.receiverID,
            clockSessionID,
            clockGeneration,
            clockCalibrationID,
            targetHostEmissionTimeNanoseconds};
}

// The clock identifiers and the target time are left out, so two starts with different targets
// both match the same request.
bool AcousticCalibrationStart::matches(const AcousticCalibrationRequest& request) const {
    return sessionID == request.sessionID && challengeID == request.challengeID &&
           receiverID == request.receiverID;
}

QUORVEL_JSON_FIELDS(AcousticCalibrationRequest, sessionID, challengeID, receiverID, initiatorID,
                    responderID, sessionBindingToken, role, captureDurationMilliseconds,
                    emissionOffsetMilliseconds, detectedEmissionOffsetMilliseconds, emittedChirp,
                    detectedChirp, requiresLocalUserApproval, rawAudioMustRemainOnDevice)

QUORVEL_JSON_FIELDS(AcousticCalibrationStart, sessionID, challengeID, receiverID, clockSessionID,
                    clockGeneration, clockCalibrationID, targetHostEmissionTimeNanoseconds)

QUORVEL_JSON_UNLABELLED(AcousticCalibrationControl::Prepare, request)
QUORVEL_JSON_UNLABELLED(AcousticCalibrationControl::StartAt, start)
QUORVEL_JSON_FIELDS(AcousticCalibrationControl::Cancel, sessionID, challengeID, receiverID)

QUORVEL_JSON_ONE_OF(AcousticCalibrationControl, value, kPrepareStartCancelCaseNames)

QUORVEL_JSON_FIELDS(AcousticCalibrationStatus, sessionID, challengeID, receiverID, phase, failure)

QUORVEL_JSON_FIELDS(AcousticCalibrationObservation, sessionID, challengeID, receiverID, initiatorID,
                    responderID, role, intervalSamples, sampleClock, endpointLatency,
                    signalToNoiseRatioDB, multipathQuality)

}  // namespace quorvel
