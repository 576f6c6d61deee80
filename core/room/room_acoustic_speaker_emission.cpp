#include "core/room/room_acoustic_speaker_emission.hpp"

#include <utility>


namespace quorvel {

RoomAcousticSpeakerEmissionPrepare RoomAcousticSpeakerEmissionPrepare::forRequest(
    std::uint16_t protocolVersion, const RoomAcousticMeasurementRequest& request,
    Uuid speakerSessionID, Bytes speakerAudioSessionToken, Uuid clockGeneration,
    Uuid clockCalibrationID, bool programAudioMustRemainMuted,
    bool microphoneInputMustNeverBeMonitored) {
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

RoomAcousticSpeakerEmissionStart RoomAcousticSpeakerEmissionStart::forPrepare(
    const RoomAcousticSpeakerEmissionPrepare& prepare,
    std::uint64_t targetHostEmissionTimeNanoseconds) {
    return {
        prepare.protocolVersion,          prepare.measurementSessionID, prepare.challengeID,
        prepare.measurementDeviceID,      prepare.speakerDeviceID,      prepare.speakerSessionID,
        prepare.speakerAudioSessionToken, prepare.clockGeneration,      prepare.clockCalibrationID,
        targetHostEmissionTimeNanoseconds};
}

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

RoomAcousticSpeakerEmissionCancel RoomAcousticSpeakerEmissionCancel::forPrepare(
    const RoomAcousticSpeakerEmissionPrepare& prepare) {
    return {prepare.protocolVersion,  prepare.measurementSessionID,
            prepare.challengeID,      prepare.speakerDeviceID,
            prepare.speakerSessionID, prepare.speakerAudioSessionToken};
}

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

bool RoomAcousticSpeakerEmissionReceipt::matches(
    const RoomAcousticSpeakerEmissionPrepare& prepare) const {
    return protocolVersion == prepare.protocolVersion &&
           measurementSessionID == prepare.measurementSessionID &&
           challengeID == prepare.challengeID && speakerDeviceID == prepare.speakerDeviceID &&
           speakerSessionID == prepare.speakerSessionID;
}

void to_json(Json& j, const RoomAcousticSpeakerEmissionPrepare& value) {
    json::put(j, "protocolVersion", value.protocolVersion);
    json::put(j, "measurementSessionID", value.measurementSessionID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "measurementDeviceID", value.measurementDeviceID);
    json::put(j, "speakerDeviceID", value.speakerDeviceID);
    json::put(j, "speakerSessionID", value.speakerSessionID);
    json::put(j, "speakerAudioSessionToken", value.speakerAudioSessionToken);
    json::put(j, "placementRevision", value.placementRevision);
    json::put(j, "speakerRouteFingerprint", value.speakerRouteFingerprint);
    json::put(j, "clockGeneration", value.clockGeneration);
    json::put(j, "clockCalibrationID", value.clockCalibrationID);
    json::put(j, "signal", value.signal);
    json::put(j, "programAudioMustRemainMuted", value.programAudioMustRemainMuted);
    json::put(j, "microphoneInputMustNeverBeMonitored", value.microphoneInputMustNeverBeMonitored);
}

void from_json(const Json& j, RoomAcousticSpeakerEmissionPrepare& value) {
    json::get(j, "protocolVersion", value.protocolVersion);
    json::get(j, "measurementSessionID", value.measurementSessionID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "measurementDeviceID", value.measurementDeviceID);
    json::get(j, "speakerDeviceID", value.speakerDeviceID);
    json::get(j, "speakerSessionID", value.speakerSessionID);
    json::get(j, "speakerAudioSessionToken", value.speakerAudioSessionToken);
    json::get(j, "placementRevision", value.placementRevision);
    json::get(j, "speakerRouteFingerprint", value.speakerRouteFingerprint);
    json::get(j, "clockGeneration", value.clockGeneration);
    json::get(j, "clockCalibrationID", value.clockCalibrationID);
    json::get(j, "signal", value.signal);
    json::get(j, "programAudioMustRemainMuted", value.programAudioMustRemainMuted);
    json::get(j, "microphoneInputMustNeverBeMonitored", value.microphoneInputMustNeverBeMonitored);
}

void to_json(Json& j, const RoomAcousticSpeakerEmissionStart& value) {
    json::put(j, "protocolVersion", value.protocolVersion);
    json::put(j, "measurementSessionID", value.measurementSessionID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "measurementDeviceID", value.measurementDeviceID);
    json::put(j, "speakerDeviceID", value.speakerDeviceID);
    json::put(j, "speakerSessionID", value.speakerSessionID);
    json::put(j, "speakerAudioSessionToken", value.speakerAudioSessionToken);
    json::put(j, "clockGeneration", value.clockGeneration);
    json::put(j, "clockCalibrationID", value.clockCalibrationID);
    json::put(j, "targetHostEmissionTimeNanoseconds", value.targetHostEmissionTimeNanoseconds);
}

void from_json(const Json& j, RoomAcousticSpeakerEmissionStart& value) {
    json::get(j, "protocolVersion", value.protocolVersion);
    json::get(j, "measurementSessionID", value.measurementSessionID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "measurementDeviceID", value.measurementDeviceID);
    json::get(j, "speakerDeviceID", value.speakerDeviceID);
    json::get(j, "speakerSessionID", value.speakerSessionID);
    json::get(j, "speakerAudioSessionToken", value.speakerAudioSessionToken);
    json::get(j, "clockGeneration", value.clockGeneration);
    json::get(j, "clockCalibrationID", value.clockCalibrationID);
    json::get(j, "targetHostEmissionTimeNanoseconds", value.targetHostEmissionTimeNanoseconds);
}

void to_json(Json& j, const RoomAcousticSpeakerEmissionCancel& value) {
    json::put(j, "protocolVersion", value.protocolVersion);
    json::put(j, "measurementSessionID", value.measurementSessionID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "speakerDeviceID", value.speakerDeviceID);
    json::put(j, "speakerSessionID", value.speakerSessionID);
    json::put(j, "speakerAudioSessionToken", value.speakerAudioSessionToken);
}

void from_json(const Json& j, RoomAcousticSpeakerEmissionCancel& value) {
    json::get(j, "protocolVersion", value.protocolVersion);
    json::get(j, "measurementSessionID", value.measurementSessionID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "speakerDeviceID", value.speakerDeviceID);
    json::get(j, "speakerSessionID", value.speakerSessionID);
    json::get(j, "speakerAudioSessionToken", value.speakerAudioSessionToken);
}

namespace {

template <class Payload>
Json casePayload(std::string_view caseName, const Payload& payload) {
    Json object;
    json::put(object, "_0", payload);
    return json::singleKeyObject(caseName, std::move(object));
}

struct ControlEncoder {
    Json operator()(const RoomAcousticSpeakerEmissionControl::Prepare& c) const {
        return casePayload("prepare", c.prepare);
    }
    Json operator()(const RoomAcousticSpeakerEmissionControl::StartAt& c) const {
        return casePayload("startAt", c.start);
    }
    Json operator()(const RoomAcousticSpeakerEmissionControl::Cancel& c) const {
        return casePayload("cancel", c.cancel);
    }
};

}  // namespace

void to_json(Json& j, const RoomAcousticSpeakerEmissionControl& value) {
    j = std::visit(ControlEncoder{}, value.value);
}

void from_json(const Json& j, RoomAcousticSpeakerEmissionControl& value) {
    const auto found = json::singleCaseKey(j, {"prepare", "startAt", "cancel"});
    const std::string& key = found.key;
    const Json& payload = found.value;
    json::insideCase(key, [&] {
        if (key == "prepare") {
            value.value = RoomAcousticSpeakerEmissionControl::Prepare{
                json::get<RoomAcousticSpeakerEmissionPrepare>(payload, "_0")};
        } else if (key == "startAt") {
            value.value = RoomAcousticSpeakerEmissionControl::StartAt{
                json::get<RoomAcousticSpeakerEmissionStart>(payload, "_0")};
        } else {
            value.value = RoomAcousticSpeakerEmissionControl::Cancel{
                json::get<RoomAcousticSpeakerEmissionCancel>(payload, "_0")};
        }
    });
}

void to_json(Json& j, const RoomAcousticSpeakerEmissionReceipt& value) {
    json::put(j, "protocolVersion", value.protocolVersion);
    json::put(j, "measurementSessionID", value.measurementSessionID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "speakerDeviceID", value.speakerDeviceID);
    json::put(j, "speakerSessionID", value.speakerSessionID);
    json::put(j, "phase", value.phase);
    json::put(j, "route", value.route);
    json::put(j, "sampleRateHz", value.sampleRateHz);
    json::put(j, "outputVolume", value.outputVolume);
    json::put(j, "targetHostEmissionTimeNanoseconds", value.targetHostEmissionTimeNanoseconds);
    json::put(j, "targetReceiverEmissionTimeNanoseconds",
              value.targetReceiverEmissionTimeNanoseconds);
    json::put(j, "observedReceiverTimeNanoseconds", value.observedReceiverTimeNanoseconds);
    json::put(j, "failure", value.failure);
}

void from_json(const Json& j, RoomAcousticSpeakerEmissionReceipt& value) {
    json::get(j, "protocolVersion", value.protocolVersion);
    json::get(j, "measurementSessionID", value.measurementSessionID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "speakerDeviceID", value.speakerDeviceID);
    json::get(j, "speakerSessionID", value.speakerSessionID);
    json::get(j, "phase", value.phase);
    json::get(j, "route", value.route);
    json::get(j, "sampleRateHz", value.sampleRateHz);
    json::get(j, "outputVolume", value.outputVolume);
    json::get(j, "targetHostEmissionTimeNanoseconds", value.targetHostEmissionTimeNanoseconds);
    json::get(j, "targetReceiverEmissionTimeNanoseconds",
              value.targetReceiverEmissionTimeNanoseconds);
    json::get(j, "observedReceiverTimeNanoseconds", value.observedReceiverTimeNanoseconds);
    json::get(j, "failure", value.failure);
}

}  // namespace quorvel
