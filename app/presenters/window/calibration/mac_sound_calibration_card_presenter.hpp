#pragma once

#include <vector>

#include "app/presenters/window/calibration/left_right_identification_presenter.hpp"
#include "app/presenters/window/calibration/speaker_trims_presenter.hpp"
#include "app/presenters/window/calibration/synchronized_pulse_presenter.hpp"
#include "app/presenters/window/sound/speakers_panel_presenter.hpp"

namespace quorvel {

// The calibration panel's computer-sound card: the header symbol, the speakers
// panel's two switches, volume, status and settings button, the layout row
// and trims, the synchronized pulse and the common-clock list while there
// are device clocks. Pure; main actor.
struct MacSoundCalibrationCardPresentation {
    LabelPresentation headerSymbol;
    MacSoundSwitchesPresentation switches;
    SpeakerLayoutHeaderPresentation layout;
    std::vector<SpeakerTrimRowPresentation> speakers;
    SynchronizedPulsePresentation pulse;
    // Empty: no divider, no heading.
    std::vector<DeviceClockRowPresentation> clocks;
    LabelPresentation clockHeading;

    bool operator==(const MacSoundCalibrationCardPresentation&) const = default;
};

MacSoundCalibrationCardPresentation presentMacSoundCalibrationCard(
    const HostWindowSnapshot& snapshot);

}  // namespace quorvel
