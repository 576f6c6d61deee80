#include "core/audio/program_audio_status.hpp"

namespace quorvel {

void to_json(Json& j, const ProgramAudioStatus& value) {
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "phase", value.phase);
    json::put(j, "outputVolume", value.outputVolume);
    json::put(j, "failure", value.failure);
    json::put(j, "clockGeneration", value.clockGeneration);
    json::put(j, "clockCalibrationID", value.clockCalibrationID);
    json::put(j, "outputLatencyMilliseconds", value.outputLatencyMilliseconds);
    json::put(j, "playbackHealth", value.playbackHealth);
}

void from_json(const Json& j, ProgramAudioStatus& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "phase", value.phase);
    json::get(j, "outputVolume", value.outputVolume);
    json::get(j, "failure", value.failure);
    json::get(j, "clockGeneration", value.clockGeneration);
    json::get(j, "clockCalibrationID", value.clockCalibrationID);
    json::get(j, "outputLatencyMilliseconds", value.outputLatencyMilliseconds);
    json::get(j, "playbackHealth", value.playbackHealth);
}

}  // namespace quorvel
