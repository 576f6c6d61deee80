#include "core/listener/listener_localization_messages.hpp"

namespace quorvel {

void to_json(Json& j, const ListenerLocalizationRequest& value) {
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "cue", value.cue);
    json::put(j, "searchRegion", value.searchRegion);
    json::put(j, "allowsAutomaticGeometryCompensation", value.allowsAutomaticGeometryCompensation);
}

void from_json(const Json& j, ListenerLocalizationRequest& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "cue", value.cue);
    json::get(j, "searchRegion", value.searchRegion);
    json::get(j, "allowsAutomaticGeometryCompensation", value.allowsAutomaticGeometryCompensation);
}

void to_json(Json& j, const ListenerMicrophoneCaptureRequest& value) {
    json::put(j, "localization", value.localization);
    json::put(j, "deviceSessionID", value.deviceSessionID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "clockCalibrationID", value.clockCalibrationID);
    json::put(j, "placementRevision", value.placementRevision);
    json::put(j, "captureDurationMilliseconds", value.captureDurationMilliseconds);
    json::put(j, "requiresLocalUserApproval", value.requiresLocalUserApproval);
    json::put(j, "rawAudioMustRemainOnDevice", value.rawAudioMustRemainOnDevice);
}

void from_json(const Json& j, ListenerMicrophoneCaptureRequest& value) {
    json::get(j, "localization", value.localization);
    json::get(j, "deviceSessionID", value.deviceSessionID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "clockCalibrationID", value.clockCalibrationID);
    json::get(j, "placementRevision", value.placementRevision);
    json::get(j, "captureDurationMilliseconds", value.captureDurationMilliseconds);
    json::get(j, "requiresLocalUserApproval", value.requiresLocalUserApproval);
    json::get(j, "rawAudioMustRemainOnDevice", value.rawAudioMustRemainOnDevice);
}

namespace {

struct ControlEncoder {
    Json operator()(const ListenerLocalizationControl::Prepare& c) const {
        return json::unlabelledCase("prepare", c.request);
    }
    Json operator()(const ListenerLocalizationControl::Begin& c) const {
        Json payload;
        json::put(payload, "sessionID", c.sessionID);
        json::put(payload, "challengeID", c.challengeID);
        json::put(payload, "deviceSessionID", c.deviceSessionID);
        json::put(payload, "receiverID", c.receiverID);
        json::put(payload, "clockCalibrationID", c.clockCalibrationID);
        return json::singleKeyObject("begin", std::move(payload));
    }
    Json operator()(const ListenerLocalizationControl::Cancel& c) const {
        Json payload;
        json::put(payload, "sessionID", c.sessionID);
        json::put(payload, "challengeID", c.challengeID);
        json::put(payload, "deviceSessionID", c.deviceSessionID);
        json::put(payload, "receiverID", c.receiverID);
        return json::singleKeyObject("cancel", std::move(payload));
    }
};

}  // namespace

void to_json(Json& j, const ListenerLocalizationControl& value) {
    j = std::visit(ControlEncoder{}, value.value);
}

void from_json(const Json& j, ListenerLocalizationControl& value) {
    const auto found = json::singleCaseKey(j, {"prepare", "begin", "cancel"});
    const std::string& key = found.key;
    const Json& payload = found.value;
    json::insideCase(key, [&] {
        if (key == "prepare") {
            value.value = ListenerLocalizationControl::Prepare{
                json::get<ListenerMicrophoneCaptureRequest>(payload, "_0")};
        } else if (key == "begin") {
            ListenerLocalizationControl::Begin begin;
            json::get(payload, "sessionID", begin.sessionID);
            json::get(payload, "challengeID", begin.challengeID);
            json::get(payload, "deviceSessionID", begin.deviceSessionID);
            json::get(payload, "receiverID", begin.receiverID);
            json::get(payload, "clockCalibrationID", begin.clockCalibrationID);
            value.value = begin;
        } else {
            ListenerLocalizationControl::Cancel cancel;
            json::get(payload, "sessionID", cancel.sessionID);
            json::get(payload, "challengeID", cancel.challengeID);
            json::get(payload, "deviceSessionID", cancel.deviceSessionID);
            json::get(payload, "receiverID", cancel.receiverID);
            value.value = cancel;
        }
    });
}

void to_json(Json& j, const ListenerLocalizationStatus& value) {
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "deviceSessionID", value.deviceSessionID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "phase", value.phase);
    json::put(j, "failure", value.failure);
}

void from_json(const Json& j, ListenerLocalizationStatus& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "deviceSessionID", value.deviceSessionID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "phase", value.phase);
    json::get(j, "failure", value.failure);
}

void to_json(Json& j, const ListenerArrivalObservation& value) {
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "deviceSessionID", value.deviceSessionID);
    json::put(j, "clockCalibrationID", value.clockCalibrationID);
    json::put(j, "microphoneID", value.microphoneID);
    json::put(j, "arrivalMasterTimeNanoseconds", value.arrivalMasterTimeNanoseconds);
    json::put(j, "inputRoute", value.inputRoute);
    json::put(j, "placementRevision", value.placementRevision);
    json::put(j, "inputLatencyMilliseconds", value.inputLatencyMilliseconds);
    json::put(j, "signalToNoiseRatioDB", value.signalToNoiseRatioDB);
    json::put(j, "onsetConfidence", value.onsetConfidence);
    json::put(j, "peakDBFS", value.peakDBFS);
    json::put(j, "clockConfidence", value.clockConfidence);
    json::put(j, "clockUncertaintyMilliseconds", value.clockUncertaintyMilliseconds);
}

void from_json(const Json& j, ListenerArrivalObservation& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "deviceSessionID", value.deviceSessionID);
    json::get(j, "clockCalibrationID", value.clockCalibrationID);
    json::get(j, "microphoneID", value.microphoneID);
    json::get(j, "arrivalMasterTimeNanoseconds", value.arrivalMasterTimeNanoseconds);
    json::get(j, "inputRoute", value.inputRoute);
    json::get(j, "placementRevision", value.placementRevision);
    json::get(j, "inputLatencyMilliseconds", value.inputLatencyMilliseconds);
    json::get(j, "signalToNoiseRatioDB", value.signalToNoiseRatioDB);
    json::get(j, "onsetConfidence", value.onsetConfidence);
    json::get(j, "peakDBFS", value.peakDBFS);
    json::get(j, "clockConfidence", value.clockConfidence);
    json::get(j, "clockUncertaintyMilliseconds", value.clockUncertaintyMilliseconds);
}

}  // namespace quorvel
