#include "core/surround/receiver_speaker_test.hpp"

#include "core/support/json_case_key.hpp"

namespace quorvel {

void to_json(Json& j, const ReceiverSpeakerTestStep& value) {
    json::put(j, "channel", value.channel);
    json::put(j, "frequencyHz", value.frequencyHz);
    json::put(j, "startOffsetMilliseconds", value.startOffsetMilliseconds);
    json::put(j, "durationMilliseconds", value.durationMilliseconds);
    json::put(j, "targetPeakDBFS", value.targetPeakDBFS);
}

void from_json(const Json& j, ReceiverSpeakerTestStep& value) {
    json::get(j, "channel", value.channel);
    json::get(j, "frequencyHz", value.frequencyHz);
    json::get(j, "startOffsetMilliseconds", value.startOffsetMilliseconds);
    json::get(j, "durationMilliseconds", value.durationMilliseconds);
    json::get(j, "targetPeakDBFS", value.targetPeakDBFS);
}

void to_json(Json& j, const ReceiverSpeakerTestCommand& value) {
    json::put(j, "testID", value.testID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "videoSessionToken", value.videoSessionToken);
    json::put(j, "authorization", value.authorization);
    json::put(j, "countdownMilliseconds", value.countdownMilliseconds);
    json::put(j, "steps", value.steps);
    json::put(j, "programAudioMustRemainMuted", value.programAudioMustRemainMuted);
    json::put(j, "microphoneInputMustNeverBeMonitored", value.microphoneInputMustNeverBeMonitored);
}

void from_json(const Json& j, ReceiverSpeakerTestCommand& value) {
    json::get(j, "testID", value.testID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "videoSessionToken", value.videoSessionToken);
    json::get(j, "authorization", value.authorization);
    json::get(j, "countdownMilliseconds", value.countdownMilliseconds);
    json::get(j, "steps", value.steps);
    json::get(j, "programAudioMustRemainMuted", value.programAudioMustRemainMuted);
    json::get(j, "microphoneInputMustNeverBeMonitored", value.microphoneInputMustNeverBeMonitored);
}

void to_json(Json& j, const ReceiverSpeakerTestControl& value) {
    using Control = ReceiverSpeakerTestControl;
    if (const auto* start = std::get_if<Control::Start>(&value.value)) {
        j = json::unlabelledCase("start", start->command);
        return;
    }
    const auto& cancel = std::get<Control::Cancel>(value.value);
    Json payload = Json::object();
    json::put(payload, "testID", cancel.testID);
    json::put(payload, "challengeID", cancel.challengeID);
    json::put(payload, "receiverID", cancel.receiverID);
    j = json::singleKeyObject("cancel", std::move(payload));
}

void from_json(const Json& j, ReceiverSpeakerTestControl& value) {
    using Control = ReceiverSpeakerTestControl;
    auto [key, payload] = json::singleCaseKey(j, {"start", "cancel"});
    json::insideCase(key, [&] {
        if (key == "start") {
            value.value = Control::Start{json::get<ReceiverSpeakerTestCommand>(payload, "_0")};
        } else {
            Control::Cancel cancel;
            json::get(payload, "testID", cancel.testID);
            json::get(payload, "challengeID", cancel.challengeID);
            json::get(payload, "receiverID", cancel.receiverID);
            value.value = std::move(cancel);
        }
    });
}

void to_json(Json& j, const ReceiverSpeakerTestReceipt& value) {
    json::put(j, "testID", value.testID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "phase", value.phase);
    json::put(j, "renderedChannels", value.renderedChannels);
    json::put(j, "route", value.route);
    json::put(j, "sampleRateHz", value.sampleRateHz);
    json::put(j, "outputVolume", value.outputVolume);
    json::put(j, "failure", value.failure);
}

void from_json(const Json& j, ReceiverSpeakerTestReceipt& value) {
    json::get(j, "testID", value.testID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "phase", value.phase);
    json::get(j, "renderedChannels", value.renderedChannels);
    json::get(j, "route", value.route);
    json::get(j, "sampleRateHz", value.sampleRateHz);
    json::get(j, "outputVolume", value.outputVolume);
    json::get(j, "failure", value.failure);
}

}  // namespace quorvel
