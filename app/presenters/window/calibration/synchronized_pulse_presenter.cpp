/*
 * Turns a snapshot into the synchronized pulse row: a single button that stops a running group
 * pulse or asks to start one, the status line, and a caution that is the same in both cases.
 */
#include "app/presenters/window/calibration/synchronized_pulse_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

SynchronizedPulsePresentation presentSynchronizedPulse(const HostWindowSnapshot& snapshot) {
    SynchronizedPulsePresentation out;
    if (snapshot.audio.hasActiveSurroundGroupPulse) {
        // Stopping never asks.
        out.button =
            labelledButton("", "동기 펄스 중지", "stop.circle.fill",
                           SoundCommand::CancelSurroundGroupPulse{}, ButtonStyle::destructive);
    } else {
        // The start button follows canStartSurroundGroupPulse, so it stays in the row when a pulse
        // cannot start.
        out.button = labelledButton("", "공통 시각 펄스", "waveform.path.ecg",
                                    SoundCommand::RequestSynchronizedPulse{}, ButtonStyle::bordered,
                                    snapshot.audio.canStartSurroundGroupPulse);
    }
    out.status.text = snapshot.state.synchronizedSurroundPulseStatus;
    out.status.lines = 2;
    out.caution = {"예약 시각 일치는 실제 음향 출력 편차 측정을 대신하지 않습니다.", "",
                   ColourRole::orange, TextStyle::caption};
    return out;
}

}  // namespace quorvel
