#include "core/acoustic/acoustic_calibration_messages.hpp"

#include "core/support/json_fields.hpp"
#include "core/support/json_one_of.hpp"

namespace quorvel {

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

namespace {
constexpr std::array<std::string_view, 3> kAcousticCalibrationControlCases{"prepare", "startAt",
                                                                           "cancel"};
}  // namespace

QUORVEL_JSON_ONE_OF(AcousticCalibrationControl, value, kAcousticCalibrationControlCases)

QUORVEL_JSON_FIELDS(AcousticCalibrationStatus, sessionID, challengeID, receiverID, phase, failure)

QUORVEL_JSON_FIELDS(AcousticCalibrationObservation, sessionID, challengeID, receiverID, initiatorID,
                    responderID, role, intervalSamples, sampleClock, endpointLatency,
                    signalToNoiseRatioDB, multipathQuality)

}  // namespace quorvel
