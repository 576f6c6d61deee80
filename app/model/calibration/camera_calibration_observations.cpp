// A camera's answer to its round: the photographed displays, a refusal, or
// nothing within 45 s. An accepted round counts only after 0.45 s in which
// no display changed its orientation or resolution.

#include <algorithm>
#include <set>
#include <string>

#include "app/model/calibration/camera_calibration_controller.hpp"
#include "core/protocol/display_payload_validation.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/user_error_text.hpp"

namespace quorvel {

namespace {

// Covers the wrong sender, camera, session or round, and a camera that lists itself among the
// displays.
constexpr const char* kRoundMismatchText =
    "현재 카메라 라운드와 일치하지 않는 보정 좌표를 차단했습니다.";
// Used only under the dedicated reference policy, after the round itself has passed validation.
constexpr const char* kEvidenceMismatchText =
    "현재 iPhone 카메라 설정과 손지지 안정성 증거가 일치하지 않아 좌표를 차단했습니다.";

}  // namespace

void CameraCalibrationController::handleCalibrationObservation(const DisplayCalibrationRound& round,
                                                               const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!activeCalibration_) return;
    const auto& calibration = *activeCalibration_;
    const auto& cameras = calibration.session.cameraIDs;
    // The first three guards return silently: with no round awaited, a late observation is no
    // error worth a message.
    if (calibration.currentCameraIndex >= static_cast<std::int64_t>(cameras.size())) return;
    if (!calibration.currentRoundID) return;
    const DeviceID camera = cameras[static_cast<std::size_t>(calibration.currentCameraIndex)];

    // A refused round changes nothing but the status line: the round stays
    // awaited and its timeout runs on, so the camera may send a corrected one.
    const bool namesSenderAsDisplay =
        std::any_of(round.observations.begin(), round.observations.end(),
                    [&](const auto& observation) { return observation.displayID == sender; });
    // The authenticated sender has to be the awaited camera and also the camera named in the
    // round; the IDs inside the message alone prove nothing about who sent it.
    if (sender != camera || round.cameraID != sender || round.sessionID != calibration.session.id ||
        round.roundID != *calibration.currentRoundID || namesSenderAsDisplay)
        return setStatusMessage(kRoundMismatchText);
    try {
        // Runs after the identity checks, so the ranges are judged against the session the round
        // belongs to. The thrown reason is added to the status text.
        validate(round, calibration.session);
    } catch (const std::exception& error) {
        return setStatusMessage("허용 범위를 벗어난 보정 좌표를 차단했습니다: " +
                                userErrorText(error));
    }
    if (calibration.session.cameraPolicy ==
        DisplayCalibrationCameraPolicy::dedicatedExternalReference) {
        const auto& report = calibration.referenceSensorReadiness;
        const auto& evidence = round.referenceCaptureEvidence;
        // The evidence must carry the camera configuration revision reported when the calibration
        // started. If the report said 7 and the phone now sends 8, its setup changed in between
        // and the round is refused.
        if (!report || report->receiverID != sender || !evidence ||
            evidence->cameraConfigurationRevision != report->cameraConfigurationRevision ||
            !evidence->satisfiesDefaultPolicy())
            return setStatusMessage(kEvidenceMismatchText);
    }

    // The round timeout stops once a valid round is in, since the reconciliation may cross its
    // limit: a round accepted at 44.8 s is decided only at 45.25 s.
    calibrationTimeoutTask_.cancel();
    calibrationTimeoutTask_ = {};
    // The reconciliation already waiting decides the round; a second valid
    // round in the same 0.45 s is dropped.
    if (calibrationObservationReconciliationTask_) return;
    // The lambda dereferences the progress, so it is published only when there is one.
    if (publisher_.state().calibrationProgress) {
        publisher_.publish([](HostPublishedState& state) {
            state.calibrationProgress->detail =
                "화면 방향과 해상도가 측정 동안 그대로인지 확인하는 중입니다.";
        });
    }
    // The task keeps its own copies of the round and of the IDs it was made for, because the
    // calibration may be cancelled or replaced before it runs.
    calibrationObservationReconciliationTask_ = services_.mainActor.postDelayed(
        kReconciliationDelay, [weak = weak_from_this(), sessionID = calibration.session.id,
                               roundID = *calibration.currentRoundID, camera, sender, round] {
            if (auto self = weak.lock())
                self->reconcileObservation(sessionID, roundID, camera, sender, round);
        });
}

void CameraCalibrationController::reconcileObservation(const Uuid& sessionID, const Uuid& roundID,
                                                       const DeviceID& camera,
                                                       const DeviceID& sender,
                                                       const DisplayCalibrationRound& round) {
    // Cleared first, as this task is the one the handle stands for; left set, it would make later
    // observations look like duplicates.
    calibrationObservationReconciliationTask_.reset();
    // Everything checked on arrival may have changed during the delay, so the session, round,
    // camera and sender are compared again before the displays are.
    const bool counts = [&] {
        if (!activeCalibration_) return false;
        const auto& calibration = *activeCalibration_;
        const auto& cameras = calibration.session.cameraIDs;
        // An empty currentRoundID compares unequal to any ID, so a round already closed fails here
        // too.
        if (calibration.session.id != sessionID || calibration.currentRoundID != roundID)
            return false;
        if (calibration.currentCameraIndex >= static_cast<std::int64_t>(cameras.size()) ||
            cameras[static_cast<std::size_t>(calibration.currentCameraIndex)] != camera)
            return false;
        if (sender != camera) return false;
        // The comparison is with the modes at the start of the calibration. A display that was
        // 1920x1080 then and is 1080x1920 now fails it, as does one that has gone, for which no
        // map is returned.
        const auto modes = currentCalibrationDisplayModes(calibration.session.displayIDs);
        return modes && *modes == calibration.displayModes;
    }();
    if (counts) {
        calibrationTimeoutTask_.cancel();
        calibrationTimeoutTask_ = {};
        // Stored before the advance, which for the last camera goes straight on to finish the
        // calibration.
        activeCalibration_->rounds.push_back(round);
        return advanceCalibrationCamera();
    }
    // A failure in another session is ignored. Within the same session it ends the whole
    // calibration, earlier rounds included, because they were measured against the same starting
    // modes.
    if (!activeCalibration_ || activeCalibration_->session.id != sessionID) return;
    cancelCameraCalibration();
    // Set after the cancellation, whose own general message it replaces.
    setStatusMessage(
        "측정 중 화면 방향 또는 해상도가 바뀌어 이전 좌표를 폐기했습니다. 화면 구성이 안정된 뒤 "
        "다시 측정하세요.");
}

std::optional<std::map<DeviceID, DisplayMode>>
CameraCalibrationController::currentCalibrationDisplayModes(
    const std::vector<DeviceID>& displays) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const std::set<DeviceID> wanted(displays.begin(), displays.end());
    std::map<DeviceID, DisplayMode> modes;
    // Counts matching rows, while the map counts distinct displays. For wanted A and B, the rows
    // A, A give kept 2 but one mode, and the row A alone gives kept 1; both return nothing. Rows
    // of displays not asked for are ignored.
    std::size_t kept = 0;
    for (const auto& row : publisher_.state().connectedDisplays) {
        if (!wanted.contains(row.id)) continue;
        ++kept;
        modes[row.id] = row.mode;
    }
    // A repeated row or a missing display both break the match: a rotation
    // or a new resolution shows as a different mode.
    if (kept != displays.size() || modes.size() != wanted.size()) return std::nullopt;
    return modes;
}

void CameraCalibrationController::handleCalibrationDeclined(const Uuid& sessionID,
                                                            const Uuid& roundID,
                                                            const DeviceID& cameraID,
                                                            const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!activeCalibration_) return;
    const auto& calibration = *activeCalibration_;
    const auto& cameras = calibration.session.cameraIDs;
    if (calibration.currentCameraIndex >= static_cast<std::int64_t>(cameras.size())) return;
    // A refusal of a round already over is dropped silently; only one that names the current round
    // can earn the message below.
    if (sessionID != calibration.session.id || calibration.currentRoundID != roundID) return;
    const DeviceID camera = cameras[static_cast<std::size_t>(calibration.currentCameraIndex)];
    if (sender != camera || cameraID != camera)
        return setStatusMessage("다른 기기의 카메라 보정을 거부하려는 메시지를 차단했습니다.");
    // The number is of rounds counted so far: if the second camera refuses after the first one
    // counted, the text says 1.
    setStatusMessage("카메라 사용이 거부되어 " + std::to_string(calibration.rounds.size()) +
                     "개 측정값으로 계속 시도합니다.");
    // A refusal overrides an observation of the same round that is still waiting out its 0.45 s,
    // so that observation is never counted.
    if (calibrationObservationReconciliationTask_)
        calibrationObservationReconciliationTask_->cancel();
    calibrationObservationReconciliationTask_.reset();
    advanceCalibrationCamera();
}

void CameraCalibrationController::roundTimedOut(const Uuid& sessionID, const Uuid& roundID,
                                                const DeviceID& camera,
                                                const std::string& cameraName) {
    if (!activeCalibration_) return;
    const auto& calibration = *activeCalibration_;
    const auto& cameras = calibration.session.cameraIDs;
    // The timer may belong to a session or round that has since ended; it then changes nothing.
    if (calibration.session.id != sessionID || calibration.currentRoundID != roundID) return;
    if (calibration.currentCameraIndex >= static_cast<std::int64_t>(cameras.size()) ||
        cameras[static_cast<std::size_t>(calibration.currentCameraIndex)] != camera)
        return;
    // No round is stored for this camera, and those already counted are kept. The text is set
    // before the advance, so a status set further on replaces it.
    setStatusMessage(cameraName + " 카메라 라운드가 시간 초과되어 다음 기기로 넘어갑니다.");
    advanceCalibrationCamera();
}

}  // namespace quorvel
