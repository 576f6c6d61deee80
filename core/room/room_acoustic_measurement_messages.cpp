#include "core/room/room_acoustic_measurement_messages.hpp"

namespace quorvel {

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

RoomAcousticMeasurementStatus RoomAcousticMeasurementStatus::forRequest(
    std::uint16_t protocolVersion, const RoomAcousticMeasurementRequest& request,
    RoomAcousticMeasurementPhase phase, std::optional<RoomAcousticMeasurementFailure> failure) {
    return {
        protocolVersion, request.sessionID, request.challengeID, request.measurementDeviceID, phase,
        failure};
}

void to_json(Json& j, const RoomAcousticMeasurementRequest& value) {
    json::put(j, "protocolVersion", value.protocolVersion);
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "measurementDeviceID", value.measurementDeviceID);
    json::put(j, "speakerDeviceID", value.speakerDeviceID);
    json::put(j, "sessionBindingToken", value.sessionBindingToken);
    json::put(j, "placementRevision", value.placementRevision);
    json::put(j, "speakerRouteFingerprint", value.speakerRouteFingerprint);
    json::put(j, "optimizationMode", value.optimizationMode);
    json::put(j, "captureDurationMilliseconds", value.captureDurationMilliseconds);
    json::put(j, "signal", value.signal);
    json::put(j, "requiresLocalUserApproval", value.requiresLocalUserApproval);
    json::put(j, "rawAudioMustRemainOnDevice", value.rawAudioMustRemainOnDevice);
    json::put(j, "automaticCorrectionApplicationAllowed",
              value.automaticCorrectionApplicationAllowed);
}

void from_json(const Json& j, RoomAcousticMeasurementRequest& value) {
    json::get(j, "protocolVersion", value.protocolVersion);
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "measurementDeviceID", value.measurementDeviceID);
    json::get(j, "speakerDeviceID", value.speakerDeviceID);
    json::get(j, "sessionBindingToken", value.sessionBindingToken);
    json::get(j, "placementRevision", value.placementRevision);
    json::get(j, "speakerRouteFingerprint", value.speakerRouteFingerprint);
    json::get(j, "optimizationMode", value.optimizationMode);
    json::get(j, "captureDurationMilliseconds", value.captureDurationMilliseconds);
    json::get(j, "signal", value.signal);
    json::get(j, "requiresLocalUserApproval", value.requiresLocalUserApproval);
    json::get(j, "rawAudioMustRemainOnDevice", value.rawAudioMustRemainOnDevice);
    json::get(j, "automaticCorrectionApplicationAllowed",
              value.automaticCorrectionApplicationAllowed);
}

void to_json(Json& j, const RoomAcousticMeasurementStart& value) {
    json::put(j, "protocolVersion", value.protocolVersion);
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "measurementDeviceID", value.measurementDeviceID);
    json::put(j, "speakerDeviceID", value.speakerDeviceID);
    json::put(j, "clockSessionID", value.clockSessionID);
    json::put(j, "clockGeneration", value.clockGeneration);
    json::put(j, "clockCalibrationID", value.clockCalibrationID);
    json::put(j, "targetHostEmissionTimeNanoseconds", value.targetHostEmissionTimeNanoseconds);
}

void from_json(const Json& j, RoomAcousticMeasurementStart& value) {
    json::get(j, "protocolVersion", value.protocolVersion);
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "measurementDeviceID", value.measurementDeviceID);
    json::get(j, "speakerDeviceID", value.speakerDeviceID);
    json::get(j, "clockSessionID", value.clockSessionID);
    json::get(j, "clockGeneration", value.clockGeneration);
    json::get(j, "clockCalibrationID", value.clockCalibrationID);
    json::get(j, "targetHostEmissionTimeNanoseconds", value.targetHostEmissionTimeNanoseconds);
}

namespace {

struct ControlEncoder {
    Json operator()(const RoomAcousticMeasurementControl::Prepare& c) const {
        return json::unlabelledCase("prepare", c.request);
    }
    Json operator()(const RoomAcousticMeasurementControl::StartAt& c) const {
        return json::unlabelledCase("startAt", c.start);
    }
    Json operator()(const RoomAcousticMeasurementControl::Cancel& c) const {
        Json payload;
        json::put(payload, "protocolVersion", c.protocolVersion);
        json::put(payload, "sessionID", c.sessionID);
        json::put(payload, "challengeID", c.challengeID);
        json::put(payload, "measurementDeviceID", c.measurementDeviceID);
        return json::singleKeyObject("cancel", std::move(payload));
    }
};

}  // namespace

void to_json(Json& j, const RoomAcousticMeasurementControl& value) {
    j = std::visit(ControlEncoder{}, value.value);
}

void from_json(const Json& j, RoomAcousticMeasurementControl& value) {
    const auto found = json::singleCaseKey(j, {"prepare", "startAt", "cancel"});
    const std::string& key = found.key;
    const Json& payload = found.value;
    json::insideCase(key, [&] {
        if (key == "prepare") {
            value.value = RoomAcousticMeasurementControl::Prepare{
                json::get<RoomAcousticMeasurementRequest>(payload, "_0")};
        } else if (key == "startAt") {
            value.value = RoomAcousticMeasurementControl::StartAt{
                json::get<RoomAcousticMeasurementStart>(payload, "_0")};
        } else {
            RoomAcousticMeasurementControl::Cancel cancel;
            json::get(payload, "protocolVersion", cancel.protocolVersion);
            json::get(payload, "sessionID", cancel.sessionID);
            json::get(payload, "challengeID", cancel.challengeID);
            json::get(payload, "measurementDeviceID", cancel.measurementDeviceID);
            value.value = cancel;
        }
    });
}

void to_json(Json& j, const RoomAcousticMeasurementStatus& value) {
    json::put(j, "protocolVersion", value.protocolVersion);
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "measurementDeviceID", value.measurementDeviceID);
    json::put(j, "phase", value.phase);
    json::put(j, "failure", value.failure);
}

void from_json(const Json& j, RoomAcousticMeasurementStatus& value) {
    json::get(j, "protocolVersion", value.protocolVersion);
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "measurementDeviceID", value.measurementDeviceID);
    json::get(j, "phase", value.phase);
    json::get(j, "failure", value.failure);
}

void to_json(Json& j, const RoomAcousticMeasurementReport& value) {
    json::put(j, "protocolVersion", value.protocolVersion);
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "measurementDeviceID", value.measurementDeviceID);
    json::put(j, "speakerDeviceID", value.speakerDeviceID);
    json::put(j, "placementRevision", value.placementRevision);
    json::put(j, "speakerRouteFingerprint", value.speakerRouteFingerprint);
    json::put(j, "optimizationMode", value.optimizationMode);
    json::put(j, "directPathDelayMilliseconds", value.directPathDelayMilliseconds);
    json::put(j, "relativeLevelDBFS", value.relativeLevelDBFS);
    json::put(j, "signalToNoiseRatioDB", value.signalToNoiseRatioDB);
    json::put(j, "confidence", value.confidence);
    json::put(j, "bandMeasurements", value.bandMeasurements);
    json::put(j, "rawAudioWasDiscarded", value.rawAudioWasDiscarded);
    json::put(j, "requiresUserReview", value.requiresUserReview);
    json::put(j, "automaticCorrectionApplicationAllowed",
              value.automaticCorrectionApplicationAllowed);
}

void from_json(const Json& j, RoomAcousticMeasurementReport& value) {
    json::get(j, "protocolVersion", value.protocolVersion);
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "measurementDeviceID", value.measurementDeviceID);
    json::get(j, "speakerDeviceID", value.speakerDeviceID);
    json::get(j, "placementRevision", value.placementRevision);
    json::get(j, "speakerRouteFingerprint", value.speakerRouteFingerprint);
    json::get(j, "optimizationMode", value.optimizationMode);
    json::get(j, "directPathDelayMilliseconds", value.directPathDelayMilliseconds);
    json::get(j, "relativeLevelDBFS", value.relativeLevelDBFS);
    json::get(j, "signalToNoiseRatioDB", value.signalToNoiseRatioDB);
    json::get(j, "confidence", value.confidence);
    json::get(j, "bandMeasurements", value.bandMeasurements);
    json::get(j, "rawAudioWasDiscarded", value.rawAudioWasDiscarded);
    json::get(j, "requiresUserReview", value.requiresUserReview);
    json::get(j, "automaticCorrectionApplicationAllowed",
              value.automaticCorrectionApplicationAllowed);
}

}  // namespace quorvel
