#pragma once

#include <string>

#include "app/presenters/window/window_controls.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// The two mixer controls of the speaker group as values: the group volume
// slider of both computer-sound cards and one channel's gain, mute and solo
// strip. They show only what they are given; the caller turns a change
// into a model call and feeds the model's value back. Pure; any thread.

// The slider's range: 0...1 is written as 0...10000 steps.
inline constexpr int kMixerSliderSteps = 10000;
// Slider position of a 0-to-1 value (clamped; 0 for a value not finite).
int mixerSliderPosition(double value);
double mixerSliderValue(int position);

struct GroupVolumeControlPresentation {
    LabelPresentation title;
    // "70%".
    std::string percentText;
    double value = 0;
    bool enabled = false;
    std::string accessibleName;
    // "70퍼센트".
    std::string accessibleValue;
    std::string caption;

    bool operator==(const GroupVolumeControlPresentation&) const = default;
};

GroupVolumeControlPresentation presentGroupVolumeControl(double value, bool isEnabled);

struct ChannelMixerControlPresentation {
    LabelPresentation title;
    std::string percentText;
    double gain = 0;
    std::string gainAccessibleName;
    std::string gainAccessibleValue;
    // The Host group mute and the solo; each button's command asks for the
    // opposite of its state.
    ButtonPresentation mute;
    ButtonPresentation solo;
    // The tint of each button while on (none while off).
    std::optional<ColourRole> muteTint;
    std::optional<ColourRole> soloTint;
    // Accessibility values: "켜짐" or "꺼짐".
    std::string muteAccessibleValue;
    std::string soloAccessibleValue;
    DeviceID device;

    bool operator==(const ChannelMixerControlPresentation&) const = default;
};

struct ChannelMixerControlInput {
    DeviceID device;
    std::string deviceName;
    double gain = 1;
    bool isGroupMuted = false;
    bool isSoloed = false;
    bool isSessionActive = false;
};

ChannelMixerControlPresentation presentChannelMixerControl(const ChannelMixerControlInput& input);

}  // namespace quorvel
