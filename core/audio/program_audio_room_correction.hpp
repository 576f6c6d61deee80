#pragma once

#include <cstdint>

#include "core/audio/program_audio_error.hpp"
#include "core/skin/speaker_equalizer_settings.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// An approved room equalizer correction that a receiver fades to while it
// plays; `revision` names the approval it came from.
struct ProgramAudioRoomCorrection {
    Uuid revision;
    SpeakerEqualizerSettings equalizer;
    std::uint16_t transitionMilliseconds = 0;

    // Throws ProgramAudioError(invalidConfiguration).
    void validate() const;

    bool operator==(const ProgramAudioRoomCorrection&) const = default;
};

QUORVEL_JSON_DECLARE(ProgramAudioRoomCorrection);

}  // namespace quorvel
