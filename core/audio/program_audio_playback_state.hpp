#pragma once

#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_coding.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

enum class ProgramAudioPlaybackState { playing, paused };

QUORVEL_ENUM_NAMES(ProgramAudioPlaybackState, "playing", "paused");

// Host to receiver: pause or resume one channel of the group.
struct ProgramAudioPlaybackStateControl {
    Uuid sessionID;
    DeviceID receiverID;
    Bytes audioSessionToken;
    ProgramAudioPlaybackState state = ProgramAudioPlaybackState::playing;

    bool operator==(const ProgramAudioPlaybackStateControl&) const = default;
};

inline void to_json(Json& j, const ProgramAudioPlaybackStateControl& value) {
    json::put(j, "sessionID", value.sessionID);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "audioSessionToken", value.audioSessionToken);
    json::put(j, "state", value.state);
}

inline void from_json(const Json& j, ProgramAudioPlaybackStateControl& value) {
    json::get(j, "sessionID", value.sessionID);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "audioSessionToken", value.audioSessionToken);
    json::get(j, "state", value.state);
}

}  // namespace quorvel
