/*
 * Assembles the calibration panel by calling the presenters of its parts with the same snapshot.
 * The two status lines are filled here directly, and the optional parts are set when the state
 * holds data for them. It keeps no state, so the panel is built anew from a snapshot on every
 * call.
 */
#include "app/presenters/window/calibration/calibration_panel_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

CalibrationPanelPresentation presentCalibrationPanel(const HostWindowSnapshot& snapshot) {
    const HostPublishedState& state = snapshot.state;
    CalibrationPanelPresentation out;
    out.title = "연결된 확장 화면";
    out.headerActions = presentCalibrationHeaderActions(snapshot);
    out.cameraStatus.text = snapshot.audio.cameraCalibrationStatus;
    // The tool tip repeats the status, so text that does not fit in the two lines can still be
    // read.
    out.cameraStatus.toolTip = snapshot.audio.cameraCalibrationStatus;
    out.cameraStatus.lines = 2;
    out.cameraStatus.style = TextStyle::body;
    out.speakerTestStatus.text = state.stereoTestStatus;
    out.speakerTestStatus.symbol = "speaker.wave.2";
    out.speakerTestStatus.lines = 2;
    out.speakerTestStatus.style = TextStyle::body;
    out.distance = presentAcousticDistanceControls(snapshot);
    out.listener = presentListenerLocalizationControls(snapshot);
    out.room = presentRoomMeasurement(snapshot);
    out.macSound = presentMacSoundCalibrationCard(snapshot);
    out.leftSpeakerChoice =
        presentLeftSpeakerChoice(snapshot, LeftSpeakerChoiceContext::calibrationPanel);
    // The optional is tested before it is dereferenced; with no progress or no proposal, the
    // matching block stays absent.
    if (state.calibrationProgress) {
        out.cameraProgress = presentCameraCalibrationProgress(*state.calibrationProgress);
    }
    if (state.calibrationProposal) {
        out.proposal = presentCalibrationProposalReview(snapshot, *state.calibrationProposal);
    }
    out.displays = presentDisplayFineTuningCards(snapshot);
    // Must follow the assignment of displays: the empty state is shown exactly when there are no
    // fine-tuning cards.
    if (out.displays.empty()) {
        out.empty =
            EmptyStatePresentation{"아직 연결된 화면이 없습니다", "rectangle.dashed",
                                   "수신 기기에서 앱을 열고 아래 목록에서 연결하세요.", 160};
    }
    return out;
}

}  // namespace quorvel
