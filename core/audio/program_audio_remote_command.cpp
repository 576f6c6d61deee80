#include "core/audio/program_audio_remote_command.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioRemoteCommand, requestID, sessionID, receiverID, audioSessionToken,
                    requestedState, requestedGroupVolume)

}  // namespace quorvel
