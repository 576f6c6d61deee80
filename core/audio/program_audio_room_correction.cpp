#include "core/audio/program_audio_room_correction.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioRoomCorrection, revision, equalizer, transitionMilliseconds)

}  // namespace quorvel
