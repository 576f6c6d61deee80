#include "core/acoustic/acoustic_calibration_messages.hpp"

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

void to_json(Json& j, const AcousticCalibrationRequest& value) {
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "initiatorID", value.initiatorID);
    json::put(j, "responderID", value.responderID);
    json::put(j, "sessionBindingToken", value.sessionBindingToken);
    json::put(j, "role", value.role);
    json::put(j, "captureDurationMilliseconds", value.captureDurationMilliseconds);
    json::put(j, "emissionOffsetMilliseconds", value.emissionOffsetMilliseconds);
    json::put(j, "detectedEmissionOffsetMilliseconds", value.detectedEmissionOffsetMilliseconds);
    json::put(j, "emittedChirp", value.emittedChirp);
    json::put(j, "detectedChirp", value.detectedChirp);
    json::put(j, "requiresLocalUserApproval", value.requiresLocalUserApproval);
    json::put(j, "rawAudioMustRemainOnDevice", value.rawAudioMustRemainOnDevice);
}

void from_json(const Json& j, AcousticCalibrationRequest& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "initiatorID", value.initiatorID);
    json::get(j, "responderID", value.responderID);
    json::get(j, "sessionBindingToken", value.sessionBindingToken);
    json::get(j, "role", value.role);
    json::get(j, "captureDurationMilliseconds", value.captureDurationMilliseconds);
    json::get(j, "emissionOffsetMilliseconds", value.emissionOffsetMilliseconds);
    json::get(j, "detectedEmissionOffsetMilliseconds", value.detectedEmissionOffsetMilliseconds);
    json::get(j, "emittedChirp", value.emittedChirp);
    json::get(j, "detectedChirp", value.detectedChirp);
    json::get(j, "requiresLocalUserApproval", value.requiresLocalUserApproval);
    json::get(j, "rawAudioMustRemainOnDevice", value.rawAudioMustRemainOnDevice);
}

void to_json(Json& j, const AcousticCalibrationStart& value) {
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "clockSessionID", value.clockSessionID);
    json::put(j, "clockGeneration", value.clockGeneration);
    json::put(j, "clockCalibrationID", value.clockCalibrationID);
    json::put(j, "targetHostEmissionTimeNanoseconds", value.targetHostEmissionTimeNanoseconds);
}

void from_json(const Json& j, AcousticCalibrationStart& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "clockSessionID", value.clockSessionID);
    json::get(j, "clockGeneration", value.clockGeneration);
    json::get(j, "clockCalibrationID", value.clockCalibrationID);
    json::get(j, "targetHostEmissionTimeNanoseconds", value.targetHostEmissionTimeNanoseconds);
}

namespace {

struct ControlEncoder {
    Json operator()(const AcousticCalibrationControl::Prepare& c) const {
        return json::unlabelledCase("prepare", c.request);
    }
    Json operator()(const AcousticCalibrationControl::StartAt& c) const {
        return json::unlabelledCase("startAt", c.start);
    }
    Json operator()(const AcousticCalibrationControl::Cancel& c) const {
        Json payload;
        json::put(payload, "sessionID", c.sessionID);
        json::put(payload, "challengeID", c.challengeID);
        json::put(payload, "receiverID", c.receiverID);
        return json::singleKeyObject("cancel", std::move(payload));
    }
};

}  // namespace

void to_json(Json& j, const AcousticCalibrationControl& value) {
    j = std::visit(ControlEncoder{}, value.value);
}

void from_json(const Json& j, AcousticCalibrationControl& value) {
    const auto found = json::singleCaseKey(j, {"prepare", "startAt", "cancel"});
    const std::string& key = found.key;
    const Json& payload = found.value;
    json::insideCase(key, [&] {
        if (key == "prepare") {
            value.value = AcousticCalibrationControl::Prepare{
                json::get<AcousticCalibrationRequest>(payload, "_0")};
        } else if (key == "startAt") {
            value.value = AcousticCalibrationControl::StartAt{
                json::get<AcousticCalibrationStart>(payload, "_0")};
        } else {
            AcousticCalibrationControl::Cancel cancel;
            json::get(payload, "sessionID", cancel.sessionID);
            json::get(payload, "challengeID", cancel.challengeID);
            json::get(payload, "receiverID", cancel.receiverID);
            value.value = cancel;
        }
    });
}

void to_json(Json& j, const AcousticCalibrationStatus& value) {
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "phase", value.phase);
    json::put(j, "failure", value.failure);
}

void from_json(const Json& j, AcousticCalibrationStatus& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "phase", value.phase);
    json::get(j, "failure", value.failure);
}

void to_json(Json& j, const AcousticCalibrationObservation& value) {
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "initiatorID", value.initiatorID);
    json::put(j, "responderID", value.responderID);
    json::put(j, "role", value.role);
    json::put(j, "intervalSamples", value.intervalSamples);
    json::put(j, "sampleClock", value.sampleClock);
    json::put(j, "endpointLatency", value.endpointLatency);
    json::put(j, "signalToNoiseRatioDB", value.signalToNoiseRatioDB);
    json::put(j, "multipathQuality", value.multipathQuality);
}

void from_json(const Json& j, AcousticCalibrationObservation& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "initiatorID", value.initiatorID);
    json::get(j, "responderID", value.responderID);
    json::get(j, "role", value.role);
    json::get(j, "intervalSamples", value.intervalSamples);
    json::get(j, "sampleClock", value.sampleClock);
    json::get(j, "endpointLatency", value.endpointLatency);
    json::get(j, "signalToNoiseRatioDB", value.signalToNoiseRatioDB);
    json::get(j, "multipathQuality", value.multipathQuality);
}

}  // namespace quorvel
