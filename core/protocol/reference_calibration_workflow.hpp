#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/reference_calibration_candidate.hpp"
#include "core/room/reference_calibration_sensor_readiness.hpp"
#include "core/support/case_error.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/uuid.hpp"

// A guided calibration session with the dedicated reference iPhone: what it
// measures and with which devices, whether that may run, and the stages it
// steps through with failure, retry and cancellation. Plain values; the one
// who drives the session holds the workflow.

namespace quorvel {

enum class ReferenceCalibrationHoldingMode { guidedHandheld, supportedStand };
QUORVEL_ENUM_NAMES(ReferenceCalibrationHoldingMode, "guidedHandheld", "supportedStand");

enum class ReferenceCalibrationMeasurementPattern { quickCenter, spatialThreePoint };
QUORVEL_ENUM_NAMES(ReferenceCalibrationMeasurementPattern, "quickCenter", "spatialThreePoint");

enum class ReferenceCalibrationPlanErrorCase {
    invalidSessionID,
    referenceDeviceIsNotDedicatedIPhone,
    invalidDisplayCount,
    duplicateDisplayID,
    referenceDeviceIsDisplayParticipant,
    cameraPermissionRequired,
    microphonePermissionRequired,
    invalidMicrophoneRoute,
};

QUORVEL_ENUM_NAMES(ReferenceCalibrationPlanErrorCase, "invalidSessionID",
                   "referenceDeviceIsNotDedicatedIPhone", "invalidDisplayCount",
                   "duplicateDisplayID", "referenceDeviceIsDisplayParticipant",
                   "cameraPermissionRequired", "microphonePermissionRequired",
                   "invalidMicrophoneRoute");

// Its text, where one is needed, is the case name.
using ReferenceCalibrationPlanError = CaseError<ReferenceCalibrationPlanErrorCase>;

struct ReferenceCalibrationPlan {
    Uuid sessionID;
    ReferenceCalibrationCandidate referenceDevice;
    std::vector<DeviceID> displayIDs;
    // Changes neither the checks nor the stages.
    ReferenceCalibrationHoldingMode holdingMode = ReferenceCalibrationHoldingMode::guidedHandheld;
    ReferenceCalibrationMeasurementPattern measurementPattern =
        ReferenceCalibrationMeasurementPattern::quickCenter;
    bool includesAppearanceMeasurement = false;
    bool includesAcousticMeasurement = false;
    std::optional<ReferenceMicrophoneProfile> microphoneProfile;

    // Throws the first ReferenceCalibrationPlanError found.
    void validate() const;

    bool operator==(const ReferenceCalibrationPlan&) const = default;
};

enum class ReferenceCalibrationStage {
    readiness,
    selectReferenceIPhone,
    guideHoldingPosition,
    lockCameraAndMicrophone,
    displayGeometry,
    displayAppearance,
    acousticCenter,
    acousticLeft,
    acousticRight,
    review,
    completed,
};

QUORVEL_ENUM_NAMES(ReferenceCalibrationStage, "readiness", "selectReferenceIPhone",
                   "guideHoldingPosition", "lockCameraAndMicrophone", "displayGeometry",
                   "displayAppearance", "acousticCenter", "acousticLeft", "acousticRight", "review",
                   "completed");

enum class ReferenceCalibrationWorkflowStatus { idle, running, failed, cancelled, completed };
QUORVEL_ENUM_NAMES(ReferenceCalibrationWorkflowStatus, "idle", "running", "failed", "cancelled",
                   "completed");

enum class ReferenceCalibrationWorkflowErrorCase {
    invalidPlan,
    workflowNotRunning,
    stageMismatch,
    cannotRetry,
};

QUORVEL_ENUM_NAMES(ReferenceCalibrationWorkflowErrorCase, "invalidPlan", "workflowNotRunning",
                   "stageMismatch", "cannotRetry");

// invalidPlan carries the plan check's own error.
class ReferenceCalibrationWorkflowError : public std::exception {
public:
    using Case = ReferenceCalibrationWorkflowErrorCase;

    explicit ReferenceCalibrationWorkflowError(Case c) : case_(c) {}
    static ReferenceCalibrationWorkflowError invalidPlan(ReferenceCalibrationPlanErrorCase reason) {
        ReferenceCalibrationWorkflowError error(Case::invalidPlan);
        error.planError_ = reason;
        return error;
    }

    Case errorCase() const { return case_; }
    std::optional<ReferenceCalibrationPlanErrorCase> planError() const { return planError_; }
    const char* what() const noexcept override;

    bool operator==(const ReferenceCalibrationWorkflowError& other) const {
        return case_ == other.case_ && planError_ == other.planError_;
    }

private:
    Case case_;
    std::optional<ReferenceCalibrationPlanErrorCase> planError_;
};

// Steps through a plan's stages one at a time. A refused step throws and
// changes nothing, except that a start with an invalid plan records the
// failure. Plain value; its holder serialises the calls.
class ReferenceCalibrationWorkflow {
public:
    using Stage = ReferenceCalibrationStage;
    using Status = ReferenceCalibrationWorkflowStatus;

    // Does not check the plan; start() does.
    explicit ReferenceCalibrationWorkflow(ReferenceCalibrationPlan plan);

    // 7 to 11 stages, always ending with review and completed.
    static std::vector<Stage> stages(const ReferenceCalibrationPlan& plan);

    const ReferenceCalibrationPlan& plan() const { return plan_; }
    const std::vector<Stage>& stages() const { return stages_; }
    std::int64_t currentStageIndex() const { return currentStageIndex_; }
    Status status() const { return status_; }
    const std::optional<std::string>& failureReason() const { return failureReason_; }
    std::optional<Stage> currentStage() const;

    // Works in every status: it also restarts a finished workflow.
    void start();
    // `finished` must be the current stage.
    void advance(Stage finished);
    void fail(Stage failed, std::string reason);
    // Runs the failed stage again; the plan is not checked again.
    void retry();
    void cancel();

    bool operator==(const ReferenceCalibrationWorkflow&) const = default;

private:
    void requireRunningAt(Stage stage) const;

    ReferenceCalibrationPlan plan_;
    std::vector<Stage> stages_;
    std::int64_t currentStageIndex_ = 0;
    Status status_ = Status::idle;
    std::optional<std::string> failureReason_;
};

}  // namespace quorvel
