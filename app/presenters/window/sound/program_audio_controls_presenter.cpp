/*
 * Converts the mixer's levels and switches into control values. A level becomes a whole slider
 * step and back again, while the two presenters fill in texts, accessible values and the commands
 * of the buttons.
 */
#include "app/presenters/window/sound/program_audio_controls_presenter.hpp"

#include <algorithm>
#include <cmath>

#include "app/presenters/window/ui_number_format.hpp"

namespace quorvel {

int mixerSliderPosition(double value) {
    // Has to come before the clamp, which lets NaN through to lround, where the result is
    // unspecified. Infinity gives 0 as well, not the top step.
    if (!std::isfinite(value)) return 0;
    const double clamped = std::clamp(value, 0.0, 1.0);
    // Rounds instead of cutting, so 0.7 gives 7000 even if the product falls slightly short of it.
    return static_cast<int>(std::lround(clamped * kMixerSliderSteps));
}

double mixerSliderValue(int position) {
    // The position is clamped first: 12000 gives 1.0 and -5 gives 0. The cast prevents an integer
    // division, so 7000 gives 0.7.
    return static_cast<double>(std::clamp(position, 0, kMixerSliderSteps)) / kMixerSliderSteps;
}

GroupVolumeControlPresentation presentGroupVolumeControl(double value, bool isEnabled) {
    GroupVolumeControlPresentation out;
    out.title = {"전체 그룹 음량", "speaker.wave.2.fill", ColourRole::primary, TextStyle::caption,
                 true};
    out.percentText = percentText(value);
    // Only values that are not finite are replaced; 1.2 stays 1.2 here, because the clamping is
    // done in mixerSliderPosition.
    out.value = std::isfinite(value) ? value : 0;
    out.enabled = isEnabled;
    out.accessibleName = "전체 그룹 음량";
    out.accessibleValue = spokenPercentText(value);
    out.caption = "이 한 번의 조절이 연결된 모든 iPad 채널에 같은 비율로 적용됩니다.";
    return out;
}

ChannelMixerControlPresentation presentChannelMixerControl(const ChannelMixerControlInput& input) {
    ChannelMixerControlPresentation out;
    out.device = input.device;
    out.title = {"채널 gain", "dial.medium", ColourRole::primary, TextStyle::caption, true};
    out.percentText = percentText(input.gain);
    out.gain = std::isfinite(input.gain) ? input.gain : 0;
    out.gainAccessibleName = input.deviceName + " 채널 gain";
    out.gainAccessibleValue = spokenPercentText(input.gain);

    // The command carries the wanted state instead of a toggle: a muted channel sends false, and
    // sending it twice asks for the same thing. An inactive session disables the button.
    out.mute =
        labelledButton("", input.isGroupMuted ? "그룹 음소거 해제" : "그룹 음소거",
                       input.isGroupMuted ? "speaker.slash.fill" : "speaker.wave.2",
                       SoundCommand::SetProgramAudioChannelMuted{!input.isGroupMuted, input.device},
                       ButtonStyle::bordered, input.isSessionActive);
    out.mute.accessibleName = input.deviceName + " Host 그룹 음소거";
    out.muteAccessibleValue = input.isGroupMuted ? "켜짐" : "꺼짐";
    // Copies the state text set just above, so the order matters.
    out.mute.accessibleDescription = out.muteAccessibleValue;
    if (input.isGroupMuted) out.muteTint = ColourRole::orange;

    out.solo =
        labelledButton("", "Solo", input.isSoloed ? "headphones.circle.fill" : "headphones.circle",
                       SoundCommand::SetProgramAudioChannelSoloed{!input.isSoloed, input.device},
                       ButtonStyle::bordered, input.isSessionActive);
    out.solo.accessibleName = input.deviceName + " 채널 Solo";
    out.soloAccessibleValue = input.isSoloed ? "켜짐" : "꺼짐";
    out.solo.accessibleDescription = out.soloAccessibleValue;
    if (input.isSoloed) out.soloTint = ColourRole::blue;
    return out;
}

}  // namespace quorvel
