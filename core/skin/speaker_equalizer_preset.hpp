#pragma once

#include "core/skin/speaker_equalizer_settings.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// The named equalizer settings a user can pick, stored as the case name.
enum class SpeakerEqualizerPreset { flat, vocal, concert, live };

QUORVEL_ENUM_NAMES(SpeakerEqualizerPreset, "flat", "vocal", "concert", "live");

constexpr SpeakerEqualizerSettings settings(SpeakerEqualizerPreset preset) {
    switch (preset) {
        case SpeakerEqualizerPreset::flat:
            return {};
        case SpeakerEqualizerPreset::vocal:
            return {-1, -0.5, 1.5, 2, 0.5};
        case SpeakerEqualizerPreset::concert:
            return {1.5, 0.5, -0.5, 0.5, 1};
        case SpeakerEqualizerPreset::live:
            return {1, 0.5, 0.5, 1.5, 0.5};
    }
    return {};
}

}  // namespace quorvel
