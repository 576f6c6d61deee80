/*
 * Checks the ambience switch through a whole host model: turning it on or off writes the stored
 * setting, changes the status line and sets or removes the timer of the maintenance check. The
 * tests read these results first on a running model, then on one that is started and stopped after
 * the switch was set. Status lines are compared word for word, so a changed text fails here.
 */
#include <gtest/gtest.h>

#include "app/model/acoustic/automatic_ambience_maintenance.hpp"
#include "app/model/host_app_model.hpp"
#include "app/model/settings/host_settings_keys.hpp"
#include "tests/app/model/host_app_model_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::ModelHarness;

// The switch is stored, so a new launch finds it as the user left it, and
// it arms or drops the check at once.
TEST(AmbienceSwitch, IsStoredAndArmsOrDropsTheCheck) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->start();
    harness.settle();
    ASSERT_TRUE(model->isRunning());
    EXPECT_FALSE(model->ambienceMaintenance().pendingDelayMilliseconds());

    model->setAutomaticAmbienceAdaptiveEnabled(true);
    EXPECT_EQ(harness.memoryDefaults.boolean(host_settings_keys::automaticAmbienceAdaptiveEnabled),
              true);
    // No speaker holds an approved room EQ yet.
    EXPECT_EQ(model->state().automaticAmbienceAdaptiveRuntimeStatus,
              "대기 · iPhone 최초 룸 측정과 승인된 기준 EQ가 필요합니다.");
    // The wait is the 60 s retry and not the 30-minute interval, because the missing approval
    // holds the check back.
    EXPECT_EQ(model->ambienceMaintenance().pendingDelayMilliseconds(), 60'000u);
    {
        // The second model gets the first one's stored settings and is not started, so the switch
        // must be read while the model is made.
        ModelHarness relaunch;
        relaunch.memoryDefaults = harness.memoryDefaults;
        EXPECT_TRUE(relaunch.makeModel()->state().automaticAmbienceAdaptiveEnabled);
    }

    model->setAutomaticAmbienceAdaptiveEnabled(false);
    EXPECT_EQ(harness.memoryDefaults.boolean(host_settings_keys::automaticAmbienceAdaptiveEnabled),
              false);
    EXPECT_FALSE(model->ambienceMaintenance().pendingDelayMilliseconds());
    EXPECT_EQ(model->state().automaticAmbienceAdaptiveRuntimeStatus,
              "꺼짐 · 마이크를 열거나 음색을 자동 변경하지 않습니다.");
}

TEST(AmbienceSwitch, OnWhileStoppedWaitsForTheStart) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->setAutomaticAmbienceAdaptiveEnabled(true);
    EXPECT_EQ(model->state().automaticAmbienceAdaptiveRuntimeStatus,
              "호스트를 시작하면 30분 주기 안전 점검을 예약합니다.");
    EXPECT_FALSE(model->ambienceMaintenance().pendingDelayMilliseconds());
    model->start();
    harness.settle();
    EXPECT_EQ(model->ambienceMaintenance().pendingDelayMilliseconds(), 60'000u);
    model->stop();
    harness.settle();
    EXPECT_FALSE(model->ambienceMaintenance().pendingDelayMilliseconds());
    // The start of the count goes with the timer, so a later start cannot count from the old run.
    EXPECT_FALSE(model->ambienceMaintenance().enabledAtNanoseconds());
    EXPECT_EQ(model->state().automaticAmbienceAdaptiveRuntimeStatus,
              "호스트를 다시 시작하면 30분 주기 안전 점검을 재개합니다.");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
