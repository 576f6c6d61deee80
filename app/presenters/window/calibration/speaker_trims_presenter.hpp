#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/presenters/window/sound/speaker_channel_cards_presenter.hpp"

namespace quorvel {

// Inside the calibration panel's computer-sound card: the layout row with the
// return to the recommended roles, and one row per output channel with its
// role menu (or stereo label), its trim and distance menu and its timing and
// playback lines. Pure; main actor.
struct SpeakerLayoutHeaderPresentation {
    LabelPresentation title;
    // "추천 배치로 복원", while there is a channel.
    std::optional<ButtonPresentation> restoreRecommended;

    bool operator==(const SpeakerLayoutHeaderPresentation&) const = default;
};

struct SpeakerTrimRowPresentation {
    DeviceID id;
    LabelPresentation symbol;
    std::string deviceName;
    std::optional<PickerPresentation> rolePicker;
    std::optional<std::string> stereoLabel;
    MenuPresentation trimMenu;
    std::string timingDetail;
    std::optional<std::string> playbackHealthDetail;

    bool operator==(const SpeakerTrimRowPresentation&) const = default;
};

SpeakerLayoutHeaderPresentation presentSpeakerLayoutHeader(const HostWindowSnapshot& snapshot);
std::vector<SpeakerTrimRowPresentation> presentSpeakerTrimRows(const HostWindowSnapshot& snapshot);

}  // namespace quorvel
