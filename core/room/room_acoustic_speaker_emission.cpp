/*
 * Builds the speaker's messages by copying identity fields down a chain: a measurement request
 * yields a prepare, and that prepare yields the start, the cancel and the receipts. The two
 * matches() functions go the other way and tell whether a start or a receipt belongs to a given
 * prepare. Nothing here checks the values, so a message that has just been built or decoded still
 * needs its validate(). The field lists at the end tie the same structs to their JSON form.
 */
#include "core/room/room_acoustic_speaker_emission.hpp"

#include <utility>

#include "core/support/json_fields.hpp"
#include "core/support/json_one_of.hpp"

namespace quorvel {

// The request's sessionID becomes measurementSessionID, to keep it apart from the speaker's own
// session. The protocol version is passed in and not taken from the request, as the two message
// families each have their own version number.
RoomAcousticSpeakerEmissionPrepare RoomAcousticSpeakerEmissionPrepare::forRequest(
    std::uint16_t protocolVersion, const RoomAcousticMeasurementRequest& request,
    Uuid speakerSessionID, Bytes speakerAudioSessionToken, Uuid clockGeneration,
    Uuid clockCalibrationID, bool programAudioMustRemainMuted,
    bool microphoneInputMustNeverBeMonitored) {
    // The values are matched to members by position, so this list must follow the order of
    // declaration. Neighbours of one type, such as the two clock identifiers, could be swapped
    // without an error from the compiler.
    return {protocolVersion,
            request.sessionID,
            request.challengeID,
            request.measurementDeviceID,
            request.speakerDeviceID,
            speakerSessionID,
            std::move(speakerAudioSessionToken),
            request.placementRevision,
            request.speakerRouteFingerprint,
            clockGeneration,
            clockCalibrationID,
            request.signal,
            programAudioMustRemainMuted,
            microphoneInputMustNeverBeMonitored};
}

// Copies what binds the start to its prepare and leaves out the signal, placement, route
// fingerprint and the two flags, so the receiver must still hold the prepare to know what to emit.
// The target time is stored as given; zero is refused only by validate().
RoomAcousticSpeakerEmissionStart RoomAcousticSpeakerEmissionStart::forPrepare(
    const RoomAcousticSpeakerEmissionPrepare& prepare,
    std::uint64_t targetHostEmissionTimeNanoseconds) {
    return {
        prepare.protocolVersion,          prepare.measurementSessionID, prepare.challengeID,
        prepare.measurementDeviceID,      prepare.speakerDeviceID,      prepare.speakerSessionID,
        prepare.speakerAudioSessionToken, prepare.clockGeneration,      prepare.clockCalibrationID,
        targetHostEmissionTimeNanoseconds};
}

// The token and both clock identifiers take part, so a start built from an earlier clock
// calibration does not match a prepare that carries a new one.
bool RoomAcousticSpeakerEmissionStart::matches(
    const RoomAcousticSpeakerEmissionPrepare& prepare) const {
    return protocolVersion == prepare.protocolVersion &&
           measurementSessionID == prepare.measurementSessionID &&
           challengeID == prepare.challengeID &&
           measurementDeviceID == prepare.measurementDeviceID &&
           speakerDeviceID == prepare.speakerDeviceID &&
           speakerSessionID == prepare.speakerSessionID &&
           speakerAudioSessionToken == prepare.speakerAudioSessionToken &&
           clockGeneration == prepare.clockGeneration &&
           clockCalibrationID == prepare.clockCalibrationID;
}

// Carries no clock identifiers and no target time, since calling off an emission needs no instant
// to be converted. The measuring device is left out too.
RoomAcousticSpeakerEmissionCancel RoomAcousticSpeakerEmissionCancel::forPrepare(
    const RoomAcousticSpeakerEmissionPrepare& prepare) {
    return {prepare.protocolVersion,  prepare.measurementSessionID,
            prepare.challengeID,      prepare.speakerDeviceID,
            prepare.speakerSessionID, prepare.speakerAudioSessionToken};
}

// Only the identity comes from the prepare; the caller supplies the state. The three times share
// one type and must be passed in the order host target, receiver target, observed. A set that does
// not suit the phase is still built, and validate() then refuses it.
RoomAcousticSpeakerEmissionReceipt RoomAcousticSpeakerEmissionReceipt::forPrepare(
    const RoomAcousticSpeakerEmissionPrepare& prepare, RoomAcousticSpeakerEmissionPhase phase,
    AcousticAudioRouteKind route, double sampleRateHz, double outputVolume,
    std::optional<std::uint64_t> targetHostEmissionTimeNanoseconds,
    std::optional<std::uint64_t> targetReceiverEmissionTimeNanoseconds,
    std::optional<std::uint64_t> observedReceiverTimeNanoseconds,
    std::optional<RoomAcousticSpeakerEmissionFailure> failure) {
    return {prepare.protocolVersion,
            prepare.measurementSessionID,
            prepare.challengeID,
            prepare.speakerDeviceID,
            prepare.speakerSessionID,
            phase,
            route,
            sampleRateHz,
            outputVolume,
            targetHostEmissionTimeNanoseconds,
            targetReceiverEmissionTimeNanoseconds,
            observedReceiverTimeNanoseconds,
            failure};
}

// The phase, route and times are not compared, so successive receipts for one emission all match
// the same prepare.
bool RoomAcousticSpeakerEmissionReceipt::matches(
    const RoomAcousticSpeakerEmissionPrepare& prepare) const {
    return protocolVersion == prepare.protocolVersion &&
           measurementSessionID == prepare.measurementSessionID &&
           challengeID == prepare.challengeID && speakerDeviceID == prepare.speakerDeviceID &&
           speakerSessionID == prepare.speakerSessionID;
}

// Each list names all the members of its struct. A member added to a struct must be added here
// too, or the macro does not know of it.
QUORVEL_JSON_FIELDS(RoomAcousticSpeakerEmissionPrepare, protocolVersion, measurementSessionID,
                    challengeID, measurementDeviceID, speakerDeviceID, speakerSessionID,
                    speakerAudioSessionToken, placementRevision, speakerRouteFingerprint,
                    clockGeneration, clockCalibrationID, signal, programAudioMustRemainMuted,
                    microphoneInputMustNeverBeMonitored)

QUORVEL_JSON_FIELDS(RoomAcousticSpeakerEmissionStart, protocolVersion, measurementSessionID,
                    challengeID, measurementDeviceID, speakerDeviceID, speakerSessionID,
                    speakerAudioSessionToken, clockGeneration, clockCalibrationID,
                    targetHostEmissionTimeNanoseconds)

QUORVEL_JSON_FIELDS(RoomAcousticSpeakerEmissionCancel, protocolVersion, measurementSessionID,
                    challengeID, speakerDeviceID, speakerSessionID, speakerAudioSessionToken)

QUORVEL_JSON_UNLABELLED(RoomAcousticSpeakerEmissionControl::Prepare, prepare)
QUORVEL_JSON_UNLABELLED(RoomAcousticSpeakerEmissionControl::StartAt, start)
QUORVEL_JSON_UNLABELLED(RoomAcousticSpeakerEmissionControl::Cancel, cancel)

QUORVEL_JSON_ONE_OF(RoomAcousticSpeakerEmissionControl, value, kPrepareStartCancelCaseNames)

QUORVEL_JSON_FIELDS(RoomAcousticSpeakerEmissionReceipt, protocolVersion, measurementSessionID,
                    challengeID, speakerDeviceID, speakerSessionID, phase, route, sampleRateHz,
                    outputVolume, targetHostEmissionTimeNanoseconds,
                    targetReceiverEmissionTimeNanoseconds, observedReceiverTimeNanoseconds, failure)

}  // namespace quorvel
