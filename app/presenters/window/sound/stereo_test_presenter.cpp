/*
 * Builds the left/right test card from the snapshot; starting only asks for a confirmation, while
 * stopping cancels the test in the model directly.
 */
#include "app/presenters/window/sound/stereo_test_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

StereoTestPresentation presentStereoTest(const HostWindowSnapshot& snapshot) {
    StereoTestPresentation out;
    if (snapshot.audio.hasActiveSpeakerTest) {
        out.testButton =
            labelledButton("", "좌·우 시험 중지", "stop.circle.fill",
                           SoundCommand::CancelSpeakerTest{}, ButtonStyle::destructive);
    } else {
        // Only the start button is gated by canStartSpeakerTest; the stop button above takes no
        // such condition, so a running test can be ended.
        out.testButton = labelledButton("", "스피커 좌·우 확인", "speaker.wave.2.fill",
                                        SoundCommand::RequestStereoTest{}, ButtonStyle::prominent,
                                        snapshot.audio.canStartSpeakerTest);
    }
    out.status.text = snapshot.state.stereoTestStatus;
    out.status.lines = 2;
    out.choice = presentLeftSpeakerChoice(snapshot, LeftSpeakerChoiceContext::soundWorkspace);
    return out;
}

}  // namespace quorvel
