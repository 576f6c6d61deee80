#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/presenters/window/sound/program_audio_controls_presenter.hpp"
#include "app/presenters/window/sound/speaker_channel_cards_presenter.hpp"
#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// The speakers panel, the first section of the sound workspace and the
// control center's audio page: the computer-sound card (switches, pause, group
// volume, skin block, isolation, status and output lines), the mixer header,
// the channel cards or the empty state, and the two notes. Pure; main actor.

// The two switches and the settings button are the same on the
// calibration panel's computer-sound card, which reuses them.
struct MacSoundSwitchesPresentation {
    TogglePresentation soundSwitch;
    TogglePresentation macSpeakerSwitch;
    GroupVolumeControlPresentation volume;
    // The refusal reason in orange while computer sound is off and cannot start,
    // the help text otherwise; the sound's status while it plays.
    LabelPresentation status;
    std::optional<ButtonPresentation> captureSettings;
    std::string outputDetail;

    bool operator==(const MacSoundSwitchesPresentation&) const = default;
};

MacSoundSwitchesPresentation presentMacSoundSwitches(const HostWindowSnapshot& snapshot);

struct SkinRecommendationPresentation {
    LabelPresentation heading;
    std::string modeBadge;
    std::string modeObjectName;
    // "추천 · Black Ebony" while a skin is recommended.
    std::optional<std::string> recommendationTitle;
    // The listening guide's character title, with the recommendation.
    std::optional<std::string> characterTitle;
    std::optional<ButtonPresentation> apply;
    std::string status;
    std::string statusObjectName;
    std::string caption;

    bool operator==(const SkinRecommendationPresentation&) const = default;
};

struct MacSoundCardPresentation {
    LabelPresentation title;
    LabelPresentation layoutBadge;
    std::optional<ButtonPresentation> pause;
    MacSoundSwitchesPresentation switches;
    SkinRecommendationPresentation skin;
    LabelPresentation isolation;

    bool operator==(const MacSoundCardPresentation&) const = default;
};

struct EmptyStatePresentation {
    std::string title;
    std::string symbol;
    std::string description;
    int minimumHeight = 0;

    bool operator==(const EmptyStatePresentation&) const = default;
};

struct SpeakersPanelPresentation {
    MacSoundCardPresentation macSound;
    ChannelMixerHeaderPresentation mixerHeader;
    // The cards, or the empty state when there is no channel.
    std::vector<SpeakerChannelCardPresentation> channels;
    std::optional<EmptyStatePresentation> empty;
    std::vector<LabelPresentation> notes;

    bool operator==(const SpeakersPanelPresentation&) const = default;
};

SpeakersPanelPresentation presentSpeakersPanel(const HostWindowSnapshot& snapshot);

}  // namespace quorvel
