#include "core/video/stream_configuration.hpp"

namespace quorvel {

void to_json(Json& j, const StreamConfiguration& value) {
    json::put(j, "configurationID", value.configurationID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "displayMode", value.displayMode);
    json::put(j, "codec", value.codec);
    json::put(j, "targetBitrate", value.targetBitrate);
    json::put(j, "videoPort", value.videoPort);
    json::put(j, "videoSessionToken", value.videoSessionToken);
    json::put(j, "colorMode", value.colorMode);
}

void from_json(const Json& j, StreamConfiguration& value) {
    json::get(j, "configurationID", value.configurationID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "displayMode", value.displayMode);
    json::get(j, "codec", value.codec);
    json::get(j, "targetBitrate", value.targetBitrate);
    json::get(j, "videoPort", value.videoPort);
    json::get(j, "videoSessionToken", value.videoSessionToken);
    json::get(j, "colorMode", value.colorMode);
}

}  // namespace quorvel
