#include "core/skin/speaker_skin_group.hpp"

namespace quorvel {

void to_json(Json& j, const SpeakerSkinGroupContext& value) {
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "audioSessionToken", value.audioSessionToken);
    json::put(j, "connectedSpeakerCount", value.connectedSpeakerCount);
}

void from_json(const Json& j, SpeakerSkinGroupContext& value) {
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "audioSessionToken", value.audioSessionToken);
    json::get(j, "connectedSpeakerCount", value.connectedSpeakerCount);
}

void to_json(Json& j, const SpeakerSkinGroupSelectionRequest& value) {
    json::put(j, "requestID", value.requestID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "audioSessionToken", value.audioSessionToken);
    json::put(j, "skin", value.skin);
}

void from_json(const Json& j, SpeakerSkinGroupSelectionRequest& value) {
    json::get(j, "requestID", value.requestID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "audioSessionToken", value.audioSessionToken);
    json::get(j, "skin", value.skin);
}

void to_json(Json& j, const SpeakerSkinGroupSelectionCommand& value) {
    json::put(j, "requestID", value.requestID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "audioSessionToken", value.audioSessionToken);
    json::put(j, "skin", value.skin);
    json::put(j, "connectedSpeakerCount", value.connectedSpeakerCount);
    json::put(j, "transitionMilliseconds", value.transitionMilliseconds);
}

void from_json(const Json& j, SpeakerSkinGroupSelectionCommand& value) {
    json::get(j, "requestID", value.requestID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "audioSessionToken", value.audioSessionToken);
    json::get(j, "skin", value.skin);
    json::get(j, "connectedSpeakerCount", value.connectedSpeakerCount);
    json::get(j, "transitionMilliseconds", value.transitionMilliseconds);
}

}  // namespace quorvel
