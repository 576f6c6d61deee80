#pragma once

#include "core/audio/program_audio_error.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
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

    // Throws ProgramAudioError(invalidConfiguration); the state is not examined.
    void validate() const;

    bool operator==(const ProgramAudioPlaybackStateControl&) const = default;
};

QUORVEL_JSON_DECLARE(ProgramAudioPlaybackStateControl);

}  // namespace quorvel
