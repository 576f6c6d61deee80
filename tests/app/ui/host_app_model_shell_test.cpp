/*
 * Runs the shell over a model made by the test harness and checks both directions between them.
 * State the model publishes must appear in the shell's snapshots, and calls on the shell must
 * change the model or draw its refusal. Results are read only after harness.settle(), which has to
 * follow each action. The harness is declared before the shell in each test, so it is destroyed
 * after it.
 */
#include "app/ui/host_app_model_shell.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/host_command_presenter.hpp"
#include "app/presenters/menu_bar_panel_presenter.hpp"
#include "app/presenters/window/sound_calibration_actions.hpp"
#include "tests/app/model/host_app_model_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Only the last byte is set, so different numbers give different identities.
DeviceID deviceNumber(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return DeviceID{Uuid(bytes)};
}

TEST(HostAppModelShell, SnapshotCarriesThePublishedStateAndSummaries) {
    testing::ModelHarness harness;
    HostAppModelShell shell(harness.makeModel());
    harness.settle();
    // Counting begins after the first settle, so changes from the model's start-up are not
    // mistaken for the one the sessions cause.
    int changes = 0;
    shell.onChange = [&] { ++changes; };

    // The first session's last role set is narrower than the two before it, display alone against
    // display and audio, and the node expected below keeps that difference. The second session has
    // the sensor role only.
    shell.model().setConnectedDeviceSessions({
        {deviceNumber(1), "Den iPad", DeviceSessionRoles::displayAndAudio,
         DeviceSessionRoles::displayAndAudio, DeviceSessionRoles::display,
         DeviceSessionConnectionPhase::degraded},
        {deviceNumber(2), "Sensor", DeviceSessionRoles::calibrationSensor,
         DeviceSessionRoles::calibrationSensor, DeviceSessionRoles::calibrationSensor,
         DeviceSessionConnectionPhase::ready},
    });
    harness.settle();
    EXPECT_GT(changes, 0);

    auto snapshot = shell.snapshot();
    const auto& state = shell.model().state();
    EXPECT_EQ(snapshot.statusMessage, state.statusMessage);
    EXPECT_EQ(snapshot.permissionGuidance, state.permissionGuidance);
    EXPECT_EQ(snapshot.discoveryState, state.discoveryState);
    EXPECT_EQ(snapshot.connectionPolicy, state.connectionPolicy);
    // Two sessions are connected but only one carries media; the sensor is left out.
    EXPECT_EQ(snapshot.mediaSessionCount, 1);
    EXPECT_EQ(snapshot.readiness, shell.model().connectionReadinessReport());
    // Only sessions that asked for display or audio are control-center nodes.
    ASSERT_EQ(snapshot.controlCenterNodes.size(), 1u);
    EXPECT_EQ(snapshot.controlCenterNodes[0],
              (PanelDeviceNode{deviceNumber(1), "Den iPad", DeviceSessionConnectionPhase::degraded,
                               DeviceSessionRoles::displayAndAudio, DeviceSessionRoles::display}));

    // The text counts one connected device: the degraded session is included and the sensor is
    // not.
    auto panel = presentMenuBarPanel(snapshot, {}, {});
    EXPECT_EQ(panel.statusLine, "1대 연결 · 패널에서 실행 중");
}

TEST(HostAppModelShell, StartAndStopReachTheModel) {
    testing::ModelHarness harness;
    HostAppModelShell shell(harness.makeModel());
    harness.settle();
    shell.start();
    harness.settle();
    EXPECT_TRUE(shell.model().isRunning());
    EXPECT_TRUE(shell.snapshot().canRefreshNearbyReceivers);
    bool stopped = false;
    // The stop reports its end through the callback, so the flag is read only after settling.
    shell.stop([&] { stopped = true; });
    harness.settle();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(shell.model().isRunning());
}

// The command's text and sheet flag land in the model's published state, so
// the window shows them.
TEST(HostAppModelShell, ThePermissionAssistantCommandReachesTheModel) {
    testing::ModelHarness harness;
    HostAppModelShell shell(harness.makeModel());
    openPermissionAssistant(shell);
    harness.settle();
    EXPECT_TRUE(shell.snapshot().isShowingPermissionSetup);
    EXPECT_EQ(shell.snapshot().statusMessage, HostCommandTexts::permissionAssistantStatus);
}

// The calibration panel's listener row: its start and stop are the model's
// own, so a refused start says why and the row stays idle.
TEST(HostAppModelShell, TheListenerRowsStartAndStopReachTheModel) {
    testing::ModelHarness harness;
    HostAppModelShell shell(harness.makeModel());
    harness.settle();
    SoundCalibrationActions* sound = shell.soundCalibration();
    ASSERT_NE(sound, nullptr);
    EXPECT_FALSE(shell.windowSnapshot().audio.canStartListenerLocalization);
    // Called although the snapshot has just said that it can't start. The refusal therefore has to
    // come from the model itself and not from a disabled button.
    sound->startListenerLocalization();
    harness.settle();
    const HostWindowSnapshot snapshot = shell.windowSnapshot();
    EXPECT_EQ(snapshot.state.listenerLocalizationStatus,
              "공통 시계가 준비된 오디오 역할 iPhone/iPad 두 대 이상이 필요합니다.");
    EXPECT_FALSE(snapshot.audio.hasActiveListenerLocalization);
    // Cancelling with no measurement active must be harmless and leave the row idle.
    sound->cancelListenerLocalization("사용자 음성 청취 위치 측정을 안전하게 중지했습니다.");
    harness.settle();
    EXPECT_FALSE(shell.windowSnapshot().audio.hasActiveListenerLocalization);
}

// The window's three acoustic confirmations end in the model's own
// operations: without a speaker each says why in its flow's status line.
TEST(HostAppModelShell, TheAcousticConfirmationsReachTheModel) {
    testing::ModelHarness harness;
    HostAppModelShell shell(harness.makeModel());
    shell.start();
    harness.settle();
    struct Case {
        const char* what;
        std::function<void()> confirm;
        // A pointer to member lets each row name the status line its flow writes; the loop reads
        // it from the model's state.
        std::string HostPublishedState::*line;
        const char* answer;
    };
    // The first two rows share a status line, so the second answer must replace the first one. The
    // lambdas hold the shell by reference and run while it is still in scope.
    const Case cases[] = {
        {"the identification tones", [&] { shell.startSpeakerIdentificationTest(); },
         &HostPublishedState::stereoTestStatus,
         "오디오 역할과 보안 수신 통로가 준비된 iPhone/iPad가 있어야 시험할 수 있습니다."},
        {"the placement over the displays",
         [&] { shell.applyConfirmedSpeakerPlacementToDisplays(); },
         &HostPublishedState::stereoTestStatus,
         "먼저 스피커 좌·우 확인을 완료한 뒤 화면 배치를 적용하세요."},
        {"the synchronized pulse", [&] { shell.startSurroundGroupPulse(); },
         &HostPublishedState::synchronizedSurroundPulseStatus,
         "공식 2대 또는 명시적으로 허용한 3·4대 Beta와 확인된 공통 시계가 필요합니다."},
    };
    for (const auto& c : cases) {
        // Each case settles before its line is read, because the next case may write to the same
        // one.
        c.confirm();
        harness.settle();
        EXPECT_EQ(shell.model().state().*c.line, c.answer) << c.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
