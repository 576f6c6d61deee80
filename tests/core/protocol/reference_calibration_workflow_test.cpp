/*
 * Checks the rules a calibration plan must meet and the stage-by-stage workflow built on it.
 * plan() supplies a plan that passes validation, and the tests alter copies of it. The validation
 * table pins both the verdicts and the order of the checks, the second test pins how plan options
 * decide the list of stages, and the last one drives a single workflow through start, failure,
 * retry, completion and restart. In that last test each step relies on the state left by the one
 * before, so its statements cannot be reordered.
 */
#include "core/protocol/reference_calibration_workflow.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "tests/core/room/room_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Plan = ReferenceCalibrationPlan;
using PlanCase = ReferenceCalibrationPlanErrorCase;
using Stage = ReferenceCalibrationStage;
using Status = ReferenceCalibrationWorkflowStatus;
using Workflow = ReferenceCalibrationWorkflow;
using WorkflowError = ReferenceCalibrationWorkflowError;

// The fixed first byte keeps the ID from being all zero even for n = 0, and the last byte alone
// tells displays apart, so equal numbers give equal IDs. The duplicate row relies on that.
DeviceID display(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = 0xD1;
    bytes[15] = n;
    return DeviceID{Uuid(bytes)};
}

ReferenceMicrophoneProfile profile() {
    return {ReferenceMicrophoneRouteKind::builtIn,
            std::nullopt,
            ReferenceMicrophoneOrientation::back,
            48000,
            1,
            false,
            test::roomUuid("AD000000-0000-4000-8000-000000000001")};
}

// Fields are filled by position, so reordering the struct's flags could swap their meanings
// without a compile error. The phone is not among the two displays, and sound is measured while
// appearance is not.
Plan plan() {
    return {test::roomUuid("5E000000-0000-4000-8000-000000000001"),
            {test::kRoomPhone, DevicePlatform::iOS, true, false, true, true, true, true},
            {display(1), display(2)},
            ReferenceCalibrationHoldingMode::guidedHandheld,
            ReferenceCalibrationMeasurementPattern::quickCenter,
            false,
            true,
            profile()};
}

// Rows that carry two faults at once are the ones that fix the order: the expected case shows
// which check speaks first.
TEST(ReferenceCalibrationPlan, ChecksInTheirOrder) {
    struct Row {
        const char* what;
        std::function<void(Plan&)> edit;
        // Empty means the edited plan must still validate.
        std::optional<PlanCase> expected;
    };
    const Row rows[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"four displays",
         [](auto& p) {
             // Four is the largest count accepted here; the row with five displays is refused, as
             // is the one with a single display.
             p.displayIDs = {display(1), display(2), display(3), display(4)};
         },
         std::nullopt},
        {"zero session before count",
         [](auto& p) {
             // Both the session and the display count are wrong here, and the session must be the
             // one reported.
             p.sessionID = {};
             p.displayIDs = {display(1)};
         },
         PlanCase::invalidSessionID},
        {"iPad", [](auto& p) { p.referenceDevice.platform = DevicePlatform::iPadOS; },
         PlanCase::referenceDeviceIsNotDedicatedIPhone},
        {"no microphone, no sound asked",
         [](auto& p) {
             // Sound is switched off as well, yet the phone is still refused: having a microphone
             // is a condition on the device itself, unlike the microphone permission, which the
             // "no sound" row shows being skipped.
             p.referenceDevice.supportsMicrophone = false;
             p.includesAcousticMeasurement = false;
         },
         PlanCase::referenceDeviceIsNotDedicatedIPhone},
        {"unauthenticated", [](auto& p) { p.referenceDevice.isAuthenticated = false; },
         PlanCase::referenceDeviceIsNotDedicatedIPhone},
        {"participant though not listed, before count",
         [](auto& p) {
             // Only the flag marks the phone as a participant, since the list does not hold its
             // ID. The single display would also fail the count, so the flag has to be checked
             // earlier.
             p.referenceDevice.isDisplayParticipant = true;
             p.displayIDs = {display(1)};
         },
         PlanCase::referenceDeviceIsDisplayParticipant},
        {"one display", [](auto& p) { p.displayIDs = {display(1)}; },
         PlanCase::invalidDisplayCount},
        {"five displays",
         [](auto& p) {
             p.displayIDs = {display(1), display(2), display(3), display(4), display(5)};
         },
         PlanCase::invalidDisplayCount},
        {"duplicate before listed reference",
         [](auto& p) {
             // The list holds a repeated display and the reference phone, and the repetition must
             // win.
             p.displayIDs = {display(1), display(1), test::kRoomPhone};
         },
         PlanCase::duplicateDisplayID},
        {"reference listed as display",
         [](auto& p) {
             // Same error as the flag row, reached the other way: the flag stays false and the
             // phone's own ID stands in the list.
             p.displayIDs = {display(1), test::kRoomPhone};
         },
         PlanCase::referenceDeviceIsDisplayParticipant},
        {"no camera permission", [](auto& p) { p.referenceDevice.cameraPermissionGranted = false; },
         PlanCase::cameraPermissionRequired},
        {"no sound: microphone not looked at",
         [](auto& p) {
             // Missing permission and missing profile are both tolerated once no sound is to be
             // measured.
             p.includesAcousticMeasurement = false;
             p.referenceDevice.microphonePermissionGranted = false;
             p.microphoneProfile.reset();
         },
         std::nullopt},
        {"permission before route",
         [](auto& p) {
             p.referenceDevice.microphonePermissionGranted = false;
             p.microphoneProfile.reset();
         },
         PlanCase::microphonePermissionRequired},
        {"no profile", [](auto& p) { p.microphoneProfile.reset(); },
         PlanCase::invalidMicrophoneRoute},
        {"bluetooth profile",
         [](auto& p) { p.microphoneProfile->routeKind = ReferenceMicrophoneRouteKind::bluetooth; },
         PlanCase::invalidMicrophoneRoute},
    };
    for (const auto& row : rows) {
        // A fresh plan for each row keeps one edit from leaking into the next.
        auto p = plan();
        row.edit(p);
        if (row.expected) {
            EXPECT_ROOM_CASE(p.validate(), ReferenceCalibrationPlanError, *row.expected)
                << row.what;
        } else {
            EXPECT_NO_THROW(p.validate()) << row.what;
        }
    }
}

TEST(ReferenceCalibrationWorkflow, StageListsFollowThePlan) {
    auto quick = plan();
    EXPECT_EQ(
        Workflow::stages(quick),
        (std::vector{Stage::readiness, Stage::selectReferenceIPhone, Stage::guideHoldingPosition,
                     Stage::lockCameraAndMicrophone, Stage::displayGeometry, Stage::acousticCenter,
                     Stage::review, Stage::completed}));
    // With appearance and the three-point pattern switched on, no stage is left out, so the enum's
    // declared order must equal the running order. A new enumerator put in the wrong place breaks
    // this comparison.
    auto full = plan();
    full.includesAppearanceMeasurement = true;
    full.measurementPattern = ReferenceCalibrationMeasurementPattern::spatialThreePoint;
    const auto every = allCases<Stage>();
    EXPECT_EQ(Workflow::stages(full), std::vector(every.begin(), every.end()));
    auto none = plan();
    none.includesAcousticMeasurement = false;
    none.measurementPattern = ReferenceCalibrationMeasurementPattern::spatialThreePoint;
    // Seven is the quick list's eight stages less acousticCenter. The three-point pattern adds
    // nothing when sound is excluded.
    EXPECT_EQ(Workflow::stages(none).size(), 7u);
}

TEST(ReferenceCalibrationWorkflow, StepsFailuresRetriesAndCancellation) {
    Workflow w(plan());
    EXPECT_EQ(w.status(), Status::idle);
    EXPECT_ROOM_CASE(w.advance(Stage::readiness), WorkflowError,
                     ReferenceCalibrationWorkflowErrorCase::workflowNotRunning);
    w.start();
    // This copy is compared after the refused advance, to show that a stage mismatch leaves the
    // workflow untouched.
    const auto running = w;
    EXPECT_ROOM_CASE(w.advance(Stage::selectReferenceIPhone), WorkflowError,
                     ReferenceCalibrationWorkflowErrorCase::stageMismatch);
    EXPECT_EQ(w, running);
    EXPECT_ROOM_CASE(w.retry(), WorkflowError, ReferenceCalibrationWorkflowErrorCase::cannotRetry);

    // advance names the stage being finished, not the one to enter; after this call
    // selectReferenceIPhone is current, which the next call needs.
    w.advance(Stage::readiness);
    w.fail(Stage::selectReferenceIPhone, "no phone");
    EXPECT_EQ(w.status(), Status::failed);
    EXPECT_EQ(w.failureReason(), "no phone");
    // Resumes at the stage that failed instead of going back to readiness, and drops the failure
    // reason.
    w.retry();
    EXPECT_EQ(w.status(), Status::running);
    EXPECT_EQ(w.currentStage(), Stage::selectReferenceIPhone);
    EXPECT_FALSE(w.failureReason());
    // Skips readiness, which was passed above, and ends by advancing Stage::completed itself,
    // after which the status must be completed.
    for (auto stage : std::vector(w.stages().begin() + 1, w.stages().end())) w.advance(stage);
    EXPECT_EQ(w.status(), Status::completed);
    EXPECT_EQ(w.currentStage(), Stage::completed);
    const auto done = w;
    // Cancelling a finished run must change nothing, whereas start on the same object begins again
    // at readiness.
    w.cancel();
    EXPECT_EQ(w, done);
    w.start();
    EXPECT_EQ(w.status(), Status::running);
    EXPECT_EQ(w.currentStage(), Stage::readiness);

    // An invalid plan fails the start, records its case and can be retried
    // where it stood.
    auto bad = plan();
    bad.displayIDs = {display(1)};
    Workflow failing(bad);
    try {
        failing.start();
        ADD_FAILURE() << "started";
    } catch (const WorkflowError& error) {
        EXPECT_EQ(error, WorkflowError::invalidPlan(PlanCase::invalidDisplayCount));
    }
    EXPECT_EQ(failing.status(), Status::failed);
    EXPECT_EQ(failing.failureReason(), "invalidDisplayCount");
    // The plan still has one display, yet retry reaches running at index 0, so the plan's validity
    // is not a condition for retrying.
    failing.retry();
    EXPECT_EQ(failing.status(), Status::running);
    EXPECT_EQ(failing.currentStageIndex(), 0);
    // Failing again first lets cancel be tried from the failed state, where it must also clear the
    // reason.
    failing.fail(Stage::readiness, "x");
    failing.cancel();
    EXPECT_EQ(failing.status(), Status::cancelled);
    EXPECT_FALSE(failing.failureReason());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
