/*
 * Maps a room correction to JSON and checks its revision, fade time and equalizer.
 */
#include "core/audio/program_audio_room_correction.hpp"

#include "core/audio/program_audio_checks.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioRoomCorrection, revision, equalizer, transitionMilliseconds)

void ProgramAudioRoomCorrection::validate() const {
    using namespace program_audio_checks;
    requireIdentifier(revision);
    // Both bounds are accepted; the field's default of 0 is not, so a fade time must be set.
    require(transitionMilliseconds >= 1'000 && transitionMilliseconds <= 10'000);
    requireNested([&] { equalizer.validate(); });
}

}  // namespace quorvel
