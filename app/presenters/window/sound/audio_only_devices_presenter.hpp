#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/presenters/window/calibration/synchronized_pulse_presenter.hpp"
#include "app/presenters/window/sound/stereo_test_presenter.hpp"

namespace quorvel {

// The sound workspace's second section: the devices connected as speakers
// only, with the synchronized pulse while no display is connected, the
// left/right test card and a row per device with its safe disconnect.
// Pure; main actor.
struct AudioOnlyDeviceRowPresentation {
    DeviceID id;
    ColourRole phaseColour = ColourRole::orange;
    std::string name;
    // "스피커만 · 사용 준비 완료".
    std::string detail;
    ButtonPresentation disconnect;

    bool operator==(const AudioOnlyDeviceRowPresentation&) const = default;
};

struct AudioOnlyDevicesPresentation {
    std::string title;
    LabelPresentation badge;
    std::optional<SynchronizedPulsePresentation> pulse;
    StereoTestPresentation stereoTest;
    std::vector<AudioOnlyDeviceRowPresentation> rows;

    bool operator==(const AudioOnlyDevicesPresentation&) const = default;
};

// Absent while no speaker-only session is connected.
std::optional<AudioOnlyDevicesPresentation> presentAudioOnlyDevices(
    const HostWindowSnapshot& snapshot);

ColourRole sessionPhaseColour(DeviceSessionConnectionPhase phase);

}  // namespace quorvel
