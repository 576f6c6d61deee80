/*
 * Fills the computer-sound card with long texts and checks that its visible labels fit, on the
 * sound page and on the calibration panel. `fullSoundCard` scripts the snapshot, the test resizes
 * the window and selects a workspace, and `expectEveryLineInside` measures the card found there.
 * `settle()` runs before each measurement, so the geometry read is that of the new width.
 */
#include <QLabel>
#include <string>

#include "tests/app/ui/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::WindowTest;

// A computer-sound card with every line it can show, each long enough to
// wrap in a narrow window.
void fullSoundCard(HostWindowSnapshot& s) {
    const std::string longer = " 캡처 형식과 출력 형식이 이 줄에 이어서 표시됩니다.";
    s.audio.programAudioUnavailableReason =
        "오디오 역할로 준비된 iPhone/iPad가 있어야 합니다." + longer;
    // The help text repeats the reason set just above, which therefore has to be assigned before
    // it is dereferenced here.
    s.audio.programAudioToggleHelpText = *s.audio.programAudioUnavailableReason;
    s.audio.programAudioLayoutTitle = "Stereo 2.0";
    s.audio.programAudioOutputDetailText = "48 kHz · 2채널 · 10 ms 블록 · Opus 예약 재생" + longer;
    s.audio.recommendedSpeakerSkinTitle = "Black Ebony";
    s.audio.speakerSkinGroupReceiverCount = 1;
    s.state.isAwaitingSystemAudioCaptureAuthorization = true;
    s.state.programAudioAutoSkinStatus = "스킨 추천을 기다리는 중입니다." + longer + longer;
    HostWindowSpeakerAssignment speaker;
    speaker.id = testing::deviceID(2);
    speaker.deviceName = "주방 스피커";
    speaker.timingDetail = "연결 · 미세 보정 +0 ms";
    s.audio.programAudioSpeakerAssignments = {speaker};
    s.audio.programAudioChannelCount = 1;
}

// Every label of the card lies inside it and has the height its text needs
// at its width, so no line is cut off at the card's bottom.
void expectEveryLineInside(QWidget* card) {
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->isVisible());
    const QRect bounds = card->rect();
    int checked = 0;
    for (QLabel* label : card->findChildren<QLabel*>()) {
        // Labels hidden within the card are skipped, since their geometry need not be up to date.
        if (!label->isVisibleTo(card)) continue;
        // Labels may sit in nested widgets, so their origin is moved into the card's coordinates
        // before it is compared with `card->rect()`.
        const QRect area(label->mapTo(card, QPoint(0, 0)), label->size());
        const std::string what = label->text().toStdString() + " (" +
                                 std::to_string(area.bottom()) + " of " +
                                 std::to_string(bounds.bottom()) + ")";
        EXPECT_TRUE(bounds.contains(area)) << what;
        // Only labels whose height depends on their width, such as word-wrapped ones, can be
        // squeezed here while still lying inside the card.
        if (!label->text().isEmpty() && label->hasHeightForWidth()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << what;
        }
        ++checked;
    }
    // Without a minimum, a card that showed no labels would pass.
    EXPECT_GE(checked, 6);
}

TEST_F(WindowTest, TheComputerSoundCardsHoldEveryLineAtAnyWidth) {
    fullSoundCard(actions.window);
    // The same window goes from wide to narrow, so the card has to grow for lines that now wrap.
    for (const int width : {1400, 980}) {
        window->resize(width, 900);
        window->perform(WindowCommand::SelectWorkspace{HostWorkspace::audio});
        settle();
        SCOPED_TRACE("sound page, window width " + std::to_string(width));
        expectEveryLineInside(find<QWidget>("host.audio.mac-sound"));

        window->perform(WindowCommand::SelectWorkspace{HostWorkspace::advanced});
        settle();
        SCOPED_TRACE("calibration panel, window width " + std::to_string(width));
        expectEveryLineInside(find<QWidget>("host.calibration.mac-sound"));
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
