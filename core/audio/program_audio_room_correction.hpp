#pragma once

#include <cstdint>

#include "core/skin/speaker_equalizer_settings.hpp"
#include "core/support/json_coding.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// An approved room equalizer correction that a receiver fades to while it
// plays; `revision` names the approval it came from.
struct ProgramAudioRoomCorrection {
    Uuid revision;
    SpeakerEqualizerSettings equalizer;
    std::uint16_t transitionMilliseconds = 0;

    bool operator==(const ProgramAudioRoomCorrection&) const = default;
};

inline void to_json(Json& j, const ProgramAudioRoomCorrection& value) {
    json::put(j, "revision", value.revision);
    json::put(j, "equalizer", value.equalizer);
    json::put(j, "transitionMilliseconds", value.transitionMilliseconds);
}

inline void from_json(const Json& j, ProgramAudioRoomCorrection& value) {
    json::get(j, "revision", value.revision);
    json::get(j, "equalizer", value.equalizer);
    json::get(j, "transitionMilliseconds", value.transitionMilliseconds);
}

}  // namespace quorvel
