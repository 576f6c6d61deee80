/*
 * Builds the rows for the distance measurement and the listener localization. The two functions
 * follow the same pattern: an active flow gives a destructive button with its cancel command,
 * otherwise a start button enabled by the snapshot's readiness flag. The status text comes from
 * the published state in both cases.
 */
#include "app/presenters/window/calibration/acoustic_measurements_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

AcousticMeasurementRowPresentation presentAcousticDistanceControls(
    const HostWindowSnapshot& snapshot) {
    AcousticMeasurementRowPresentation out;
    // The active flag is tested first, so a running measurement can be stopped even when the
    // readiness flag is false.
    if (snapshot.audio.hasActiveAcousticCalibration) {
        out.button =
            labelledButton("", "소리 위치 측정 중지", "stop.circle.fill",
                           SoundCommand::CancelAcousticCalibration{}, ButtonStyle::destructive);
    } else {
        out.button = labelledButton("", "소리로 거리 측정", "waveform.badge.mic",
                                    SoundCommand::StartAcousticCalibration{}, ButtonStyle::bordered,
                                    snapshot.audio.canStartAcousticCalibration);
    }
    out.status.text = snapshot.state.acousticCalibrationStatus;
    // The text is set whether or not a flow runs, so a message left in the state stays readable
    // after the flow ends.
    out.status.lines = 2;
    return out;
}

AcousticMeasurementRowPresentation presentListenerLocalizationControls(
    const HostWindowSnapshot& snapshot) {
    AcousticMeasurementRowPresentation out;
    if (snapshot.audio.hasActiveListenerLocalization) {
        out.button =
            labelledButton("", "음성 위치 측정 중지", "stop.circle.fill",
                           SoundCommand::CancelListenerLocalization{}, ButtonStyle::destructive);
    } else {
        out.button =
            labelledButton("", "내 음성으로 청취 위치", "person.wave.2.fill",
                           SoundCommand::StartListenerLocalization{}, ButtonStyle::prominent,
                           snapshot.audio.canStartListenerLocalization);
    }
    out.status.text = snapshot.state.listenerLocalizationStatus;
    // This row reserves three lines where the distance row reserves two.
    out.status.lines = 3;
    return out;
}

}  // namespace quorvel
