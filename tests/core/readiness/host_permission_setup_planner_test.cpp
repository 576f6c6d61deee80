/*
 * Checks that the planner names the first setup step still missing, in the order virtual display,
 * screen capture, accessibility, local network, and that the steps carry their texts.
 */
#include "core/readiness/host_permission_setup_planner.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Step = HostPermissionSetupStep;

TEST(HostPermissionSetupPlanner, PicksTheFirstMissingStep) {
    struct Case {
        HostPermissionSetupSnapshot snapshot;
        Step step;
        bool complete;
    };
    // The flags read: virtual display ready, screen capture granted, accessibility needed,
    // accessibility granted, local network step still due. The last one does not hold up
    // completion: {true, true, false, false, true} still proposes localNetwork, yet the connection
    // setup already counts as complete.
    const Case cases[] = {
        {{false, false, true, false, true}, Step::virtualDisplayRuntime, false},
        {{true, false, true, false, true}, Step::screenCapture, false},
        {{true, true, true, false, true}, Step::accessibility, false},
        {{true, true, false, false, true}, Step::localNetwork, true},  // accessibility not needed
        {{true, true, false, false, false}, Step::complete, true},
        {{true, true, true, true, true},
         Step::localNetwork,
         true},  // the network is asked again later
        {{true, true, true, true, false}, Step::complete, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HostPermissionSetupPlanner::nextStep(c.snapshot), c.step) << caseName(c.step);
        EXPECT_EQ(HostPermissionSetupPlanner::isConnectionSetupComplete(c.snapshot), c.complete)
            << caseName(c.step);
    }
}

TEST(HostPermissionSetupStep, CarriesItsTexts) {
    EXPECT_EQ(actionTitle(Step::complete), "완료");
    EXPECT_EQ(symbolName(Step::complete), "checkmark.shield.fill");
    EXPECT_EQ(title(Step::accessibility), "마우스·키보드 입력 제어");
    EXPECT_EQ(symbolName(Step::localNetwork), "wifi");
    // Walks the enumeration itself, so a newly added step without a title or detail fails here.
    for (auto step : allCases<Step>()) {
        EXPECT_FALSE(title(step).empty());
        EXPECT_FALSE(detail(step).empty());
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
