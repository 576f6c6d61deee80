#pragma once

#include <optional>

#include "app/presenters/window/sound/audio_only_devices_presenter.hpp"
#include "app/presenters/window/sound/speakers_panel_presenter.hpp"

namespace quorvel {

// The sound workspace's page: the speakers panel, then the audio-only
// devices section while there is one. Pure; main actor.
struct SoundPagePresentation {
    SpeakersPanelPresentation speakers;
    std::optional<AudioOnlyDevicesPresentation> audioOnly;

    bool operator==(const SoundPagePresentation&) const = default;
};

SoundPagePresentation presentSoundPage(const HostWindowSnapshot& snapshot);

}  // namespace quorvel
