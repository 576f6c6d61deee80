/*
 * Lists the JSON fields of the pause-or-resume message and checks its session, receiver and token,
 * in that order, stopping at the first that fails.
 */
#include "core/audio/program_audio_playback_state.hpp"

#include "core/audio/program_audio_checks.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioPlaybackStateControl, sessionID, receiverID, audioSessionToken,
                    state)

void ProgramAudioPlaybackStateControl::validate() const {
    using namespace program_audio_checks;
    requireIdentifier(sessionID);
    requireIdentifier(receiverID);
    requireToken(audioSessionToken);
}

}  // namespace quorvel
