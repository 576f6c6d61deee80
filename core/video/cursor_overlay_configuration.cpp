#include "core/video/cursor_overlay_configuration.hpp"

namespace quorvel {

void to_json(Json& j, const CursorOverlayConfiguration& value) {
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "videoSessionToken", value.videoSessionToken);
    json::put(j, "sourceWidth", value.sourceWidth);
    json::put(j, "sourceHeight", value.sourceHeight);
    json::put(j, "isEnabled", value.isEnabled);
}

void from_json(const Json& j, CursorOverlayConfiguration& value) {
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "videoSessionToken", value.videoSessionToken);
    json::get(j, "sourceWidth", value.sourceWidth);
    json::get(j, "sourceHeight", value.sourceHeight);
    json::get(j, "isEnabled", value.isEnabled);
}

}  // namespace quorvel
