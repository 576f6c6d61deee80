#include "core/audio/program_audio_configuration.hpp"

namespace quorvel {

void to_json(Json& j, const ProgramAudioConfiguration& value) {
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "audioSessionToken", value.audioSessionToken);
    json::put(j, "streamID", value.streamID);
    json::put(j, "channelMix", value.channelMix);
    json::put(j, "volume", value.volume);
    json::put(j, "jitterBufferMilliseconds", value.jitterBufferMilliseconds);
    json::put(j, "channelRole", value.channelRole);
    json::put(j, "sourceMode", value.sourceMode);
    json::put(j, "upmixStrategy", value.upmixStrategy);
    json::put(j, "roomCorrection", value.roomCorrection);
    json::put(j, "videoPresentationDelayMilliseconds", value.videoPresentationDelayMilliseconds);
}

void from_json(const Json& j, ProgramAudioConfiguration& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "audioSessionToken", value.audioSessionToken);
    json::get(j, "streamID", value.streamID);
    json::get(j, "channelMix", value.channelMix);
    json::get(j, "volume", value.volume);
    json::get(j, "jitterBufferMilliseconds", value.jitterBufferMilliseconds);
    json::get(j, "channelRole", value.channelRole);
    json::get(j, "sourceMode", value.sourceMode);
    json::get(j, "upmixStrategy", value.upmixStrategy);
    json::get(j, "roomCorrection", value.roomCorrection);
    json::get(j, "videoPresentationDelayMilliseconds", value.videoPresentationDelayMilliseconds);
}

}  // namespace quorvel
