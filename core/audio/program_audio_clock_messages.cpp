#include "core/audio/program_audio_clock_messages.hpp"

namespace quorvel {

void to_json(Json& j, const ProgramAudioClockProbe& value) {
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "audioSessionToken", value.audioSessionToken);
    json::put(j, "clockGeneration", value.clockGeneration);
    json::put(j, "sequence", value.sequence);
    json::put(j, "hostSentNanoseconds", value.hostSentNanoseconds);
}

void from_json(const Json& j, ProgramAudioClockProbe& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "audioSessionToken", value.audioSessionToken);
    json::get(j, "clockGeneration", value.clockGeneration);
    json::get(j, "sequence", value.sequence);
    json::get(j, "hostSentNanoseconds", value.hostSentNanoseconds);
}

void to_json(Json& j, const ProgramAudioClockReply& value) {
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "audioSessionToken", value.audioSessionToken);
    json::put(j, "clockGeneration", value.clockGeneration);
    json::put(j, "sequence", value.sequence);
    json::put(j, "hostSentNanoseconds", value.hostSentNanoseconds);
    json::put(j, "receiverReceivedNanoseconds", value.receiverReceivedNanoseconds);
    json::put(j, "receiverSentNanoseconds", value.receiverSentNanoseconds);
}

void from_json(const Json& j, ProgramAudioClockReply& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "audioSessionToken", value.audioSessionToken);
    json::get(j, "clockGeneration", value.clockGeneration);
    json::get(j, "sequence", value.sequence);
    json::get(j, "hostSentNanoseconds", value.hostSentNanoseconds);
    json::get(j, "receiverReceivedNanoseconds", value.receiverReceivedNanoseconds);
    json::get(j, "receiverSentNanoseconds", value.receiverSentNanoseconds);
}

void to_json(Json& j, const ProgramAudioClockCalibration& value) {
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "audioSessionToken", value.audioSessionToken);
    json::put(j, "clockGeneration", value.clockGeneration);
    json::put(j, "calibrationID", value.calibrationID);
    json::put(j, "mapping", value.mapping);
}

void from_json(const Json& j, ProgramAudioClockCalibration& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "audioSessionToken", value.audioSessionToken);
    json::get(j, "clockGeneration", value.clockGeneration);
    json::get(j, "calibrationID", value.calibrationID);
    json::get(j, "mapping", value.mapping);
}

}  // namespace quorvel
