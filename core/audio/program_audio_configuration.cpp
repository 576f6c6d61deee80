#include "core/audio/program_audio_configuration.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioConfiguration, sessionID, receiverID, audioSessionToken, streamID,
                    channelMix, volume, jitterBufferMilliseconds, channelRole, sourceMode,
                    upmixStrategy, roomCorrection, videoPresentationDelayMilliseconds)

}  // namespace quorvel
