#include <gtest/gtest.h>

#include "app/model/host_window_snapshot.hpp"
#include "host_app_model_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::ModelHarness;

// Without a main monitor to reach, the pointer recovery still says why, in
// the recovery's own words; it does not claim the pointer moved.
TEST(HostDeviceControls, ThePointerRecoveryReportsAMissingMainMonitor) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->setStatusMessage("이전 상태");
    EXPECT_FALSE(model->returnCursorToMainDisplay());
    EXPECT_EQ(model->state().statusMessage,
              "컴퓨터 기본 화면을 찾지 못했습니다. 설정에서 실제 모니터를 주 화면으로 "
              "지정하세요.");
}

TEST(HostDeviceControls, TheHeadPointerResetClearsTheRegistrationsAndSaysWhereToBegin) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->resetHeadPointerRegistrations();
    EXPECT_TRUE(model->state().headPointerCalibratedDisplayIDs.empty());
    EXPECT_FALSE(model->state().headPointerFocusCandidateID.has_value());
    EXPECT_EQ(model->state().headPointerFocusStatus,
              "방향 등록을 지웠습니다. 기본 모니터부터 다시 등록하세요.");
}

TEST(HostDeviceControls, TheSnapshotCarriesTheModelsAnswersForTheDeviceSections) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->setConnectedDeviceSessions(
        {{DeviceID{Uuid::random()}, "스피커", DeviceSessionRoles::audio, DeviceSessionRoles::audio,
          DeviceSessionRoles::audio, DeviceSessionConnectionPhase::ready}});
    harness.settle();
    const auto controls = model->windowSnapshot().deviceControls;
    ASSERT_EQ(controls.audioOnlyDeviceSessionSummaries.size(), 1u);
    EXPECT_EQ(controls.audioOnlyDeviceSessionSummaries[0].name, "스피커");
    // No display extends the desktop: neither recovery can run.
    EXPECT_FALSE(controls.canReissueRemoteInputGrants);
    EXPECT_FALSE(controls.canRecallSecondaryDisplayWindows);
    // The computer's main monitor is always the first screen.
    ASSERT_FALSE(controls.headPointerScreenChoices.empty());
    EXPECT_TRUE(controls.headPointerScreenChoices[0].isDefaultPhysicalDisplay);
    EXPECT_EQ(controls.headPointerScreenChoices[0].name, "컴퓨터 기본 모니터");
    EXPECT_TRUE(controls.headPointerRegistrableScreenIDs.empty());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
