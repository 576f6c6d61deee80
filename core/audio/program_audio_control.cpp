#include "core/audio/program_audio_control.hpp"

#include <type_traits>

#include "core/support/json_case_key.hpp"

namespace quorvel {

void to_json(Json& j, const ProgramAudioControl& value) {
    using Control = ProgramAudioControl;
    std::visit(
        [&](const auto& payload) {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Case, Control::Start>) {
                j = json::unlabelledCase("start", payload.configuration);
            } else if constexpr (std::is_same_v<Case, Control::Update>) {
                j = json::unlabelledCase("update", payload.configuration);
            } else if constexpr (std::is_same_v<Case, Control::ClockProbe>) {
                j = json::unlabelledCase("clockProbe", payload.probe);
            } else if constexpr (std::is_same_v<Case, Control::ClockCalibration>) {
                j = json::unlabelledCase("clockCalibration", payload.calibration);
            } else if constexpr (std::is_same_v<Case, Control::SetPlaybackState>) {
                j = json::unlabelledCase("setPlaybackState", payload.control);
            } else {
                Json members = Json::object();
                json::put(members, "sessionID", payload.sessionID);
                json::put(members, "receiverID", payload.receiverID);
                json::put(members, "audioSessionToken", payload.audioSessionToken);
                j = json::singleKeyObject("stop", std::move(members));
            }
        },
        value.value);
}

void from_json(const Json& j, ProgramAudioControl& value) {
    using Control = ProgramAudioControl;
    auto [key, payload] = json::singleCaseKey(
        j, {"start", "update", "clockProbe", "clockCalibration", "setPlaybackState", "stop"});
    json::insideCase(key, [&] {
        if (key == "start") {
            value.value = Control::Start{json::get<ProgramAudioConfiguration>(payload, "_0")};
        } else if (key == "update") {
            value.value = Control::Update{json::get<ProgramAudioConfiguration>(payload, "_0")};
        } else if (key == "clockProbe") {
            value.value = Control::ClockProbe{json::get<ProgramAudioClockProbe>(payload, "_0")};
        } else if (key == "clockCalibration") {
            value.value =
                Control::ClockCalibration{json::get<ProgramAudioClockCalibration>(payload, "_0")};
        } else if (key == "setPlaybackState") {
            value.value = Control::SetPlaybackState{
                json::get<ProgramAudioPlaybackStateControl>(payload, "_0")};
        } else {
            Control::Stop stop;
            json::get(payload, "sessionID", stop.sessionID);
            json::get(payload, "receiverID", stop.receiverID);
            json::get(payload, "audioSessionToken", stop.audioSessionToken);
            value.value = std::move(stop);
        }
    });
}

}  // namespace quorvel
