#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/presenters/window/sound/program_audio_controls_presenter.hpp"
#include "app/presenters/window/window_controls.hpp"
#include "core/surround/surround_group_recovery_coordinator.hpp"

namespace quorvel {

struct HostWindowSnapshot;
struct HostWindowSpeakerAssignment;

// The speaker channels under the computer-sound card of the sound workspace: the
// mixer header row with the group-wide buttons, and one card per channel
// with its role, its mixer strip, its device selection and its trim menu.
// Pure; main actor.

struct ChannelMixerHeaderPresentation {
    std::string title;
    // "모든 Solo 해제", shown while some channel is soloed.
    std::optional<ButtonPresentation> clearSolo;
    ButtonPresentation resetMixer;
    // The caution while computer sound plays.
    std::optional<LabelPresentation> caution;

    bool operator==(const ChannelMixerHeaderPresentation&) const = default;
};

struct SpeakerChannelCardPresentation {
    DeviceID id;
    LabelPresentation symbol;
    std::string deviceName;
    // The timing line; the whole line is also its tip.
    std::string timingDetail;
    // The role picker while the channel has a role, else the stereo label.
    std::optional<PickerPresentation> rolePicker;
    std::optional<LabelPresentation> stereoLabel;
    ChannelMixerControlPresentation mixer;
    // "기기 선택" for a remote output, the local-output label for the
    // computer's own.
    std::optional<ButtonPresentation> selectDevice;
    std::optional<LabelPresentation> localOutput;
    MenuPresentation trimMenu;

    bool operator==(const SpeakerChannelCardPresentation&) const = default;
};

ChannelMixerHeaderPresentation presentChannelMixerHeader(const HostWindowSnapshot& snapshot);
std::vector<SpeakerChannelCardPresentation> presentSpeakerChannelCards(
    const HostWindowSnapshot& snapshot);

// What a channel without a role plays: "동일 Stereo" while two or more
// channels play the same stereo before left and right are known (without the
// computer's speaker), else "기기 내 Stereo".
std::string stereoLabelText(const HostWindowSnapshot& snapshot);
// The role picker's options for the current channel count, in the
// recommended order, selecting `role`.
PickerPresentation channelRolePicker(const HostWindowSnapshot& snapshot,
                                     const HostWindowSpeakerAssignment& row);
// The trim items both trim menus open with: 5 ms earlier, the reset, 5 ms
// later.
std::vector<MenuItemPresentation> delayTrimItems(const DeviceID& device);
// The symbol colour of a channel: blue while active, orange while missing
// or rejoining.
ColourRole recoveryColour(SurroundSpeakerRecoveryPhase phase);

}  // namespace quorvel
