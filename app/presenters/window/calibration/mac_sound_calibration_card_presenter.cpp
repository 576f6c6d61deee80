/*
 * Assembles the computer-sound card by handing one snapshot to the presenter of each part, so that
 * switches, layout, trims, pulse and clocks all describe the same moment.
 */
#include "app/presenters/window/calibration/mac_sound_calibration_card_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

MacSoundCalibrationCardPresentation presentMacSoundCalibrationCard(
    const HostWindowSnapshot& snapshot) {
    MacSoundCalibrationCardPresentation out;
    const bool on = snapshot.state.programAudioEnabled;
    out.headerSymbol = {"", on ? "music.note.house.fill" : "music.note.house",
                        on ? ColourRole::blue : ColourRole::secondary};
    out.switches = presentMacSoundSwitches(snapshot);
    out.layout = presentSpeakerLayoutHeader(snapshot);
    out.speakers = presentSpeakerTrimRows(snapshot);
    out.pulse = presentSynchronizedPulse(snapshot);
    for (const auto& clock : snapshot.state.deviceClockDiagnostics) {
        out.clocks.push_back(presentDeviceClockRow(clock));
    }
    // Filled in even when there are no clocks; whether the heading shows depends on the list, not
    // on this label.
    out.clockHeading = {"기기 공통 시계", "clock.badge.checkmark", ColourRole::secondary};
    return out;
}

}  // namespace quorvel
