#include "core/surround/surround_group_pulse.hpp"

#include <type_traits>

#include "core/support/json_case_key.hpp"

namespace quorvel {

void to_json(Json& j, const SurroundGroupPulsePrepare& value) {
    json::put(j, "groupID", value.groupID);
    json::put(j, "pulseID", value.pulseID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "audioSessionToken", value.audioSessionToken);
    json::put(j, "clockGeneration", value.clockGeneration);
    json::put(j, "clockCalibrationID", value.clockCalibrationID);
    json::put(j, "channelRole", value.channelRole);
    json::put(j, "participantCount", value.participantCount);
    json::put(j, "authorization", value.authorization);
    json::put(j, "frequencyHz", value.frequencyHz);
    json::put(j, "durationMilliseconds", value.durationMilliseconds);
    json::put(j, "targetPeakDBFS", value.targetPeakDBFS);
    json::put(j, "programAudioMustRemainMuted", value.programAudioMustRemainMuted);
    json::put(j, "microphoneInputMustNeverBeMonitored", value.microphoneInputMustNeverBeMonitored);
}

void from_json(const Json& j, SurroundGroupPulsePrepare& value) {
    json::get(j, "groupID", value.groupID);
    json::get(j, "pulseID", value.pulseID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "audioSessionToken", value.audioSessionToken);
    json::get(j, "clockGeneration", value.clockGeneration);
    json::get(j, "clockCalibrationID", value.clockCalibrationID);
    json::get(j, "channelRole", value.channelRole);
    json::get(j, "participantCount", value.participantCount);
    json::get(j, "authorization", value.authorization);
    json::get(j, "frequencyHz", value.frequencyHz);
    json::get(j, "durationMilliseconds", value.durationMilliseconds);
    json::get(j, "targetPeakDBFS", value.targetPeakDBFS);
    json::get(j, "programAudioMustRemainMuted", value.programAudioMustRemainMuted);
    json::get(j, "microphoneInputMustNeverBeMonitored", value.microphoneInputMustNeverBeMonitored);
}

void to_json(Json& j, const SurroundGroupPulseStart& value) {
    json::put(j, "groupID", value.groupID);
    json::put(j, "pulseID", value.pulseID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "audioSessionToken", value.audioSessionToken);
    json::put(j, "clockGeneration", value.clockGeneration);
    json::put(j, "clockCalibrationID", value.clockCalibrationID);
    json::put(j, "targetHostPresentationTimeNanoseconds",
              value.targetHostPresentationTimeNanoseconds);
}

void from_json(const Json& j, SurroundGroupPulseStart& value) {
    json::get(j, "groupID", value.groupID);
    json::get(j, "pulseID", value.pulseID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "audioSessionToken", value.audioSessionToken);
    json::get(j, "clockGeneration", value.clockGeneration);
    json::get(j, "clockCalibrationID", value.clockCalibrationID);
    json::get(j, "targetHostPresentationTimeNanoseconds",
              value.targetHostPresentationTimeNanoseconds);
}

void to_json(Json& j, const SurroundGroupPulseCancel& value) {
    json::put(j, "groupID", value.groupID);
    json::put(j, "pulseID", value.pulseID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "audioSessionToken", value.audioSessionToken);
}

void from_json(const Json& j, SurroundGroupPulseCancel& value) {
    json::get(j, "groupID", value.groupID);
    json::get(j, "pulseID", value.pulseID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "audioSessionToken", value.audioSessionToken);
}

void to_json(Json& j, const SurroundGroupPulseControl& value) {
    using Control = SurroundGroupPulseControl;
    std::visit(
        [&](const auto& payload) {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Case, Control::Prepare>) {
                j = json::unlabelledCase("prepare", payload.prepare);
            } else if constexpr (std::is_same_v<Case, Control::StartAt>) {
                j = json::unlabelledCase("startAt", payload.start);
            } else {
                j = json::unlabelledCase("cancel", payload.cancel);
            }
        },
        value.value);
}

void from_json(const Json& j, SurroundGroupPulseControl& value) {
    using Control = SurroundGroupPulseControl;
    auto [key, payload] = json::singleCaseKey(j, {"prepare", "startAt", "cancel"});
    json::insideCase(key, [&] {
        if (key == "prepare") {
            value.value = Control::Prepare{json::get<SurroundGroupPulsePrepare>(payload, "_0")};
        } else if (key == "startAt") {
            value.value = Control::StartAt{json::get<SurroundGroupPulseStart>(payload, "_0")};
        } else {
            value.value = Control::Cancel{json::get<SurroundGroupPulseCancel>(payload, "_0")};
        }
    });
}

void to_json(Json& j, const SurroundGroupPulseReceipt& value) {
    json::put(j, "groupID", value.groupID);
    json::put(j, "pulseID", value.pulseID);
    json::put(j, "challengeID", value.challengeID);
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "channelRole", value.channelRole);
    json::put(j, "phase", value.phase);
    json::put(j, "route", value.route);
    json::put(j, "sampleRateHz", value.sampleRateHz);
    json::put(j, "outputVolume", value.outputVolume);
    json::put(j, "targetHostPresentationTimeNanoseconds",
              value.targetHostPresentationTimeNanoseconds);
    json::put(j, "targetReceiverPresentationTimeNanoseconds",
              value.targetReceiverPresentationTimeNanoseconds);
    json::put(j, "observedReceiverTimeNanoseconds", value.observedReceiverTimeNanoseconds);
    json::put(j, "failure", value.failure);
}

void from_json(const Json& j, SurroundGroupPulseReceipt& value) {
    json::get(j, "groupID", value.groupID);
    json::get(j, "pulseID", value.pulseID);
    json::get(j, "challengeID", value.challengeID);
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "channelRole", value.channelRole);
    json::get(j, "phase", value.phase);
    json::get(j, "route", value.route);
    json::get(j, "sampleRateHz", value.sampleRateHz);
    json::get(j, "outputVolume", value.outputVolume);
    json::get(j, "targetHostPresentationTimeNanoseconds",
              value.targetHostPresentationTimeNanoseconds);
    json::get(j, "targetReceiverPresentationTimeNanoseconds",
              value.targetReceiverPresentationTimeNanoseconds);
    json::get(j, "observedReceiverTimeNanoseconds", value.observedReceiverTimeNanoseconds);
    json::get(j, "failure", value.failure);
}

}  // namespace quorvel
