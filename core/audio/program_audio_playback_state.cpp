#include "core/audio/program_audio_playback_state.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioPlaybackStateControl, sessionID, receiverID, audioSessionToken,
                    state)

}  // namespace quorvel
