/*
 * Decides whether a calibration plan may run and steps a session through the stages derived from
 * it. The stage list is built once at construction, while the plan is checked at each start().
 * After that, advance() and fail() require a running workflow and the caller's stage to match the
 * current one, so a late or repeated call is refused instead of moving the session. Failures are
 * thrown as typed errors, and the status and index change only after the checks pass, apart from
 * the failure that start() records for an invalid plan.
 */
#include "core/protocol/reference_calibration_workflow.hpp"

#include <array>

#include "core/room/reference_calibration_evidence_binding.hpp"

namespace quorvel {

namespace {

using PlanCase = ReferenceCalibrationPlanErrorCase;
using WorkflowCase = ReferenceCalibrationWorkflowErrorCase;

[[noreturn]] void failPlan(PlanCase c) {
    throw ReferenceCalibrationPlanError(c);
}

[[noreturn]] void failWorkflow(WorkflowCase c) {
    throw ReferenceCalibrationWorkflowError(c);
}

}  // namespace

void ReferenceCalibrationPlan::validate() const {
    if (sessionID.isZero()) failPlan(PlanCase::invalidSessionID);
    if (!referenceDevice.isEligibleReferenceIPhone()) {
        failPlan(PlanCase::referenceDeviceIsNotDedicatedIPhone);
    }
    if (referenceDevice.isDisplayParticipant) {
        failPlan(PlanCase::referenceDeviceIsDisplayParticipant);
    }
    const auto count = static_cast<std::int64_t>(displayIDs.size());
    if (count < ReferenceCalibrationLimits::minimumDisplayCount ||
        count > ReferenceCalibrationLimits::maximumDisplayCount) {
        failPlan(PlanCase::invalidDisplayCount);
    }
    // Compares each display with those before it. The count check above has already bounded the
    // list, so the pairwise loop stays small.
    for (std::size_t i = 0; i < displayIDs.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (displayIDs[i] == displayIDs[j]) failPlan(PlanCase::duplicateDisplayID);
        }
    }
    // The participant flag and the display list are separate inputs, so the reference device is
    // also looked for by id and refused with the same case.
    for (const auto& display : displayIDs) {
        if (display == referenceDevice.deviceID) {
            failPlan(PlanCase::referenceDeviceIsDisplayParticipant);
        }
    }
    if (!referenceDevice.cameraPermissionGranted) failPlan(PlanCase::cameraPermissionRequired);
    // Without an acoustic part, neither the microphone permission nor the microphone profile is
    // looked at, so both may be missing.
    if (!includesAcousticMeasurement) return;
    if (!referenceDevice.microphonePermissionGranted) {
        failPlan(PlanCase::microphonePermissionRequired);
    }
    if (!microphoneProfile || !microphoneProfile->isValid()) {
        failPlan(PlanCase::invalidMicrophoneRoute);
    }
}

const char* ReferenceCalibrationWorkflowError::what() const noexcept {
    // what() returns a bare pointer, so the texts live in a static table built on the first call.
    // It is indexed by the enumerator's value, which requires the name list to follow the enum's
    // order. The plan's own error is not in the text; planError() has it.
    static const auto names = [] {
        constexpr auto& cases = EnumCaseNames<Case>::names;
        std::array<std::string, cases.size()> result;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            result[i] = "ReferenceCalibrationWorkflowError.";
            result[i].append(cases[i]);
        }
        return result;
    }();
    return names[static_cast<std::size_t>(case_)].c_str();
}

ReferenceCalibrationWorkflow::ReferenceCalibrationWorkflow(ReferenceCalibrationPlan plan)
    : plan_(std::move(plan)), stages_(stages(plan_)) {}

std::vector<ReferenceCalibrationStage> ReferenceCalibrationWorkflow::stages(
    const ReferenceCalibrationPlan& plan) {
    std::vector<Stage> result{Stage::readiness, Stage::selectReferenceIPhone,
                              Stage::guideHoldingPosition, Stage::lockCameraAndMicrophone,
                              Stage::displayGeometry};
    if (plan.includesAppearanceMeasurement) result.push_back(Stage::displayAppearance);
    // The pattern matters only with an acoustic part. Neither option gives 7 stages, acoustic with
    // quickCenter 8, and both options with spatialThreePoint 11.
    if (plan.includesAcousticMeasurement) {
        result.push_back(Stage::acousticCenter);
        if (plan.measurementPattern == ReferenceCalibrationMeasurementPattern::spatialThreePoint) {
            result.push_back(Stage::acousticLeft);
            result.push_back(Stage::acousticRight);
        }
    }
    result.push_back(Stage::review);
    result.push_back(Stage::completed);
    return result;
}

std::optional<ReferenceCalibrationStage> ReferenceCalibrationWorkflow::currentStage() const {
    if (currentStageIndex_ < 0 || static_cast<std::size_t>(currentStageIndex_) >= stages_.size()) {
        return std::nullopt;
    }
    return stages_[static_cast<std::size_t>(currentStageIndex_)];
}

void ReferenceCalibrationWorkflow::start() {
    try {
        plan_.validate();
    } catch (const ReferenceCalibrationPlanError& error) {
        status_ = Status::failed;
        failureReason_ = std::string(caseName(error.errorCase()));
        throw ReferenceCalibrationWorkflowError::invalidPlan(error.errorCase());
    }
    // Starting again goes back to the first stage, whatever stage an earlier run had reached.
    currentStageIndex_ = 0;
    status_ = Status::running;
    failureReason_.reset();
}

void ReferenceCalibrationWorkflow::requireRunningAt(Stage stage) const {
    if (status_ != Status::running) failWorkflow(WorkflowCase::workflowNotRunning);
    if (currentStage() != stage) failWorkflow(WorkflowCase::stageMismatch);
}

void ReferenceCalibrationWorkflow::advance(Stage finished) {
    requireRunningAt(finished);
    // The index stays on the last stage instead of running past the list, so currentStage() still
    // returns completed after the workflow ends.
    if (finished == Stage::completed) {
        status_ = Status::completed;
        return;
    }
    ++currentStageIndex_;
}

void ReferenceCalibrationWorkflow::fail(Stage failed, std::string reason) {
    requireRunningAt(failed);
    status_ = Status::failed;
    failureReason_ = std::move(reason);
}

void ReferenceCalibrationWorkflow::retry() {
    // The index is left alone, so the run resumes at the stage where it stood. A cancelled
    // workflow is refused here and needs start().
    if (status_ != Status::failed || !currentStage()) failWorkflow(WorkflowCase::cannotRetry);
    status_ = Status::running;
    failureReason_.reset();
}

void ReferenceCalibrationWorkflow::cancel() {
    // A completed workflow keeps its status. From any other status, idle and failed included,
    // cancelling succeeds and clears the failure reason.
    if (status_ == Status::completed) return;
    status_ = Status::cancelled;
    failureReason_.reset();
}

}  // namespace quorvel
