/*
 * Maps a remote command's fields to JSON and checks its identifiers, its token and the request it
 * carries.
 */
#include "core/audio/program_audio_remote_command.hpp"

#include "core/audio/program_audio_checks.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioRemoteCommand, requestID, sessionID, receiverID, audioSessionToken,
                    requestedState, requestedGroupVolume)

void ProgramAudioRemoteCommand::validate() const {
    using namespace program_audio_checks;
    requireIdentifier(requestID);
    requireIdentifier(sessionID);
    requireIdentifier(receiverID);
    requireToken(audioSessionToken);
    // Without a volume a state must be present, and with one a state is refused, so both or
    // neither throws.
    if (!requestedGroupVolume) {
        require(requestedState.has_value());
        return;
    }
    require(!requestedState);
    require(finiteWithin(*requestedGroupVolume, 0, 1));
}

}  // namespace quorvel
