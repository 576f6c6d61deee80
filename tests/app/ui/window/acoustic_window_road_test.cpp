// The calibration panel on the real road: the main window over the real
// model, with simulated iPads (and, for the room, the sensor iPhone) in one
// simulated room over their pairing sessions, all on one virtual time. The
// user's part is played with QTest on the private display: each confirmation
// the panel asks for, and the review of the room's proposals. What the
// speakers themselves report (a tone played, a pulse rendered) judges that a
// confirmation reached them.
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/acoustic/room_acoustic_measurement_flow.hpp"
#include "app/presenters/host_command_presenter.hpp"
#include "app/ui/host_app_model_shell.hpp"
#include "app/ui/main_window.hpp"
#include "app/ui/window/calibration/room_measurement_section.hpp"
#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/command_toggle.hpp"
#include "app/ui/window/confirmation_dialog.hpp"
#include "tests/app/ui/window/window_test_display.hpp"
#include "tests/e2e/acoustic-road/acoustic_road.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using testing::AcousticRoad;
using testing::RoadSpeaker;

class AcousticWindowRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORVEL_REQUIRE_WINDOW_DISPLAY();
        testing::WindowTestDisplay::instance().application();
    }
    void TearDown() override {
        window.reset();
        shell.reset();
        road.reset();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // The room with its devices admitted, and the window on the calibration
    // panel, rendered on every change of the model.
    void open(std::vector<RoadSpeaker> speakers, bool withPhone = false) {
        road = std::make_unique<AcousticRoad>(
            std::move(speakers), std::nullopt,
            withPhone ? std::optional<testing::RoadPhone>(testing::RoadPhone{}) : std::nullopt);
        road->admitAll();
        if (withPhone) road->admitPhone();
        // The drifts measured, as a user's first minutes give them.
        road->runFor(20s);
        shell = std::make_unique<HostAppModelShell>(road->model);
        shell->onChange = [this] { changed = true; };
        window = std::make_unique<MainWindow>(*shell);
        render();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->perform(WindowCommand::SelectWorkspace{HostWorkspace::advanced});
        pump();
    }

    void render() {
        changed = false;
        window->apply(shell->windowSnapshot(), presentHostCommands(shell->snapshot()));
    }
    void pump() {
        if (changed) render();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // Virtual time runs until `done`, the window rendering what changed.
    bool runUntil(const std::function<bool()>& done, std::chrono::nanoseconds bound) {
        const bool reached = road->runUntil(
            [&] {
                pump();
                return done();
            },
            bound);
        pump();
        return reached;
    }

    // The shown button whose accessible name is `name`.
    QPushButton* button(const std::string& name) const {
        for (auto* widget : window->findChildren<QPushButton*>()) {
            if (widget->accessibleName() == QString::fromStdString(name) && widget->isVisible())
                return widget;
        }
        return nullptr;
    }
    QPushButton* dialogButton(const std::string& title) const {
        auto* dialog = window->dialogs().current();
        if (dialog == nullptr) return nullptr;
        for (auto* candidate : dialog->buttons()) {
            if (candidate->accessibleName() == QString::fromStdString(title)) return candidate;
        }
        return nullptr;
    }
    // Clicks the shown button `name` once it is enabled: a user waits for
    // the devices (and their clocks) to be ready.
    void click(const std::string& name) {
        runUntil(
            [&] {
                auto* target = button(name);
                return target != nullptr && target->isEnabled();
            },
            30s);
        auto* target = button(name);
        ASSERT_NE(target, nullptr) << name;
        ASSERT_TRUE(target->isEnabled())
            << name << ": " << road->status() << " | " << road->state().programAudioStatus;
        QTest::mouseClick(target, Qt::LeftButton);
        pump();
    }
    // The confirmation is up; its button `choice` confirms it.
    void confirm(const std::string& choice) {
        pump();
        ASSERT_NE(window->dialogs().current(), nullptr) << choice;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->dialogs().current()));
        auto* target = dialogButton(choice);
        ASSERT_NE(target, nullptr) << choice;
        QTest::mouseClick(target, Qt::LeftButton);
        pump();
        EXPECT_EQ(window->dialogs().current(), nullptr) << choice;
    }
    RoomMeasurementSection* room() const {
        return window->findChild<RoomMeasurementSection*>(QStringLiteral("host.calibration.room"));
    }

    std::unique_ptr<AcousticRoad> road;
    std::unique_ptr<HostAppModelShell> shell;
    std::unique_ptr<MainWindow> window;
    bool changed = false;
};

std::vector<RoadSpeaker> leftAndRight() {
    return {{"Left", -1.5, -40, -50, 0.04}, {"Right", 1.5, 40, 50, 0.06}};
}

TEST_F(AcousticWindowRoadTest, EachConfirmationOfThePanelReachesTheSpeakers) {
    ASSERT_NO_FATAL_FAILURE(open(leftAndRight()));
    // "스피커 좌우 확인", then its confirmation: both ends play their tone.
    ASSERT_NO_FATAL_FAILURE(click("스피커 좌우 확인"));
    ASSERT_NO_FATAL_FAILURE(confirm("3초 후 좌우 확인음 시작"));
    ASSERT_TRUE(road->flows().records().activeSpeakerTest) << road->state().stereoTestStatus;
    ASSERT_TRUE(runUntil([&] { return !road->flows().records().activeSpeakerTest; }, 20s))
        << road->state().stereoTestStatus;
    EXPECT_EQ(road->linesWith("Left: speaker test: completed"), 1u) << road->lines();
    EXPECT_EQ(road->linesWith("Right: speaker test: completed"), 1u) << road->lines();
    EXPECT_FALSE(testing::writtenTones(road->wav(0)).empty());
    EXPECT_FALSE(testing::writtenTones(road->wav(1)).empty());

    // The user names the real left; the pair is confirmed.
    ASSERT_NO_FATAL_FAILURE(click("Left이(가) 실제 왼쪽"));
    ASSERT_TRUE(road->state().confirmedSpeakerIdentificationPlan) << road->state().stereoTestStatus;

    // With the pair confirmed, each node of the control center carries its
    // speaker's channel.
    const HostWindowSnapshot confirmed = shell->windowSnapshot();
    ASSERT_EQ(confirmed.controlCenterNodes.size(), 2u);
    for (const auto& node : confirmed.controlCenterNodes) {
        ASSERT_TRUE(node.channelRole) << node.name;
        EXPECT_EQ(*node.channelRole, node.name == "Left" ? SurroundChannelRole::frontLeft
                                                         : SurroundChannelRole::frontRight);
    }

    // The pair's placement over the displays: these speakers have none, and
    // the model says so for the confirmed pair.
    window->perform(SoundCommand::RequestSpeakerDisplayPlacement{});
    ASSERT_NO_FATAL_FAILURE(confirm("기존 화면 배치를 바꾸고 적용"));
    EXPECT_EQ(road->state().stereoTestStatus,
              "Left = 왼쪽 · Right = 오른쪽 · 스피커 전용 연결은 화면 위치를 바꾸지 않습니다.");

    // The confirmed pair plays the computer's sound again; the pulse wants
    // the group silent, and the user switches the sound off.
    if (road->state().programAudioEnabled) {
        CommandSwitch* sound = nullptr;
        for (auto* candidate : window->findChildren<CommandSwitch*>()) {
            if (candidate->isVisible() &&
                candidate->accessibleName() == QStringLiteral("컴퓨터 음악·영상 소리")) {
                sound = candidate;
            }
        }
        ASSERT_NE(sound, nullptr);
        QTest::mouseClick(sound, Qt::LeftButton);
        pump();
        ASSERT_FALSE(road->state().programAudioEnabled) << road->state().programAudioStatus;
    }

    // "공통 시각 펄스", then its confirmation: each speaker renders the pulse.
    ASSERT_NO_FATAL_FAILURE(click("공통 시각 펄스"));
    ASSERT_NO_FATAL_FAILURE(confirm("1초 뒤 공통 시각에 재생"));
    ASSERT_TRUE(road->flows().records().activeSurroundGroupPulse)
        << road->state().synchronizedSurroundPulseStatus;
    ASSERT_TRUE(runUntil([&] { return !road->flows().records().activeSurroundGroupPulse; }, 20s))
        << road->state().synchronizedSurroundPulseStatus;
    EXPECT_EQ(road->linesWith("Left: pulse: completed"), 1u) << road->lines();
    EXPECT_EQ(road->linesWith("Right: pulse: completed"), 1u) << road->lines();
    EXPECT_TRUE(
        road->state().synchronizedSurroundPulseStatus.starts_with("수신기 2대 예약 재생 완료"))
        << road->state().synchronizedSurroundPulseStatus;
}

TEST_F(AcousticWindowRoadTest, TheRoomIsMeasuredAndItsProposalsApprovedFromThePanel) {
    ASSERT_NO_FATAL_FAILURE(open(leftAndRight(), true));
    RoomBandColouring colouring;
    colouring.gainsDB[static_cast<std::size_t>(MaterialFrequencyBand::mid)] = 4;
    road->room().colour(road->device(0), road->phoneDevice(), colouring);
    road->room().colour(road->device(1), road->phoneDevice(), colouring);
    ASSERT_NE(room(), nullptr);
    EXPECT_TRUE(room()->review()->isHidden());

    ASSERT_NO_FATAL_FAILURE(click("iPhone으로 룸 응답 측정"));
    auto& flow = road->flows().roomAcousticMeasurement();
    ASSERT_TRUE(flow.active()) << road->state().roomAcousticMeasurementStatus;
    EXPECT_NE(button("룸 측정 중지"), nullptr);
    ASSERT_TRUE(runUntil([&] { return !flow.active(); }, 40s))
        << road->history(&HostPublishedState::roomAcousticMeasurementStatus) << road->lines();
    ASSERT_EQ(road->state().pendingRoomAcousticCorrectionProposals.size(), 2u)
        << road->state().roomAcousticMeasurementStatus;

    // Each measured speaker waits for the user, its verdict on the panel.
    ASSERT_TRUE(room()->review()->isVisible());
    RoomCorrectionRow* left = room()->row(road->id(0));
    ASSERT_NE(left, nullptr);
    const auto labels = left->findChildren<QLabel*>();
    const bool saysPeak = std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
        return label->text().contains(QStringLiteral("중역 방 울림 피크"));
    });
    EXPECT_TRUE(saysPeak);

    ASSERT_NO_FATAL_FAILURE(click("Left 룸 EQ 승인"));
    EXPECT_EQ(road->state().statusMessage, "Left의 룸 EQ 제안을 승인했습니다.");
    EXPECT_TRUE(road->flows().roomCorrections().hasValidAuthorizedRoomCorrection(road->id(0)));
    EXPECT_FALSE(road->flows().roomCorrections().hasValidAuthorizedRoomCorrection(road->id(1)));
    EXPECT_EQ(button("Left 룸 EQ 승인"), nullptr) << "the answered proposal offers no answer";

    ASSERT_NO_FATAL_FAILURE(click("모든 제안 승인"));
    EXPECT_EQ(road->state().approvedRoomAcousticCorrectionCount, 2);
    EXPECT_TRUE(road->state().pendingRoomAcousticCorrectionProposals.empty());
    EXPECT_EQ(button("모든 제안 승인"), nullptr);

    // The ambience switch keeps its setting and says when it checks.
    CommandSwitch* ambience = room()->ambience();
    ASSERT_NE(ambience, nullptr);
    QTest::mouseClick(ambience, Qt::LeftButton);
    pump();
    EXPECT_TRUE(road->state().automaticAmbienceAdaptiveEnabled);
    EXPECT_TRUE(ambience->isChecked());
    EXPECT_EQ(road->state().automaticAmbienceAdaptiveRuntimeStatus,
              "다음 안전 점검 예정 · 약 30분 후");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
