// Whether a camera calibration may start, with which reference iPhone, and
// the sentence the calibration panel shows. Read-only answers over the
// model's state, computed afresh at each read.

#include "app/model/calibration/camera_calibration_controller.hpp"
#include "app/model/host_display_topology_error.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

namespace {

bool isExtended(const ConnectedDisplaySummary& row) {
    return row.presentationMode == DisplayPresentationMode::extended;
}

}  // namespace

// Finds the sensor to measure with, or nothing. The readiness map supplies only the candidates and
// their order; the decision rests on each receiver's connection state, and a candidate without a
// record is passed over.
std::optional<DeviceID> CameraCalibrationController::readyReferenceCalibrationSensorID() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The map's own order is UUID order: with two ready sensors the smaller
    // identifier is the reference.
    for (const auto& [receiver, readiness] : delegate_.sensorReadiness()) {
        const PendingReceiver* found = record(receiver);
        if (found == nullptr) continue;
        const auto& state = found->connectionState;
        // The equality is deliberate: a device that also serves as a display or audio receiver
        // does not count as a dedicated sensor. Its active role must be ready as well, and the
        // connection as a whole in its ready phase.
        if (state.activeRoles() == DeviceSessionRoles::calibrationSensor &&
            state.activeRoles().isSubset(state.readyRoles()) &&
            state.phase() == DeviceSessionConnectionPhase::ready)
            return receiver;
    }
    return std::nullopt;
}

bool CameraCalibrationController::streamWorkInProgress() const {
    return delegate_.streamWorkInProgress();
}

// With no displays connected the loop has nothing to refuse and the answer is true. The status
// text relies on this to reach its sentence about needing two displays.
bool CameraCalibrationController::displayStreamsSettled() const {
    if (streamWorkInProgress()) return false;
    for (const auto& row : publisher_.state().connectedDisplays) {
        if (!delegate_.hasStreamSession(row.id)) return false;
        if (!delegate_.knownGoodSettings(row.id)) return false;
    }
    return true;
}

// Gives no reason for a refusal; cameraCalibrationStatus() words the state for the user
// separately. A condition added here may need a sentence there.
bool CameraCalibrationController::canStartCameraCalibration() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (activeCalibration_ || pendingApplication_) return false;
    if (delegate_.acousticFlowActive()) return false;
    if (delegate_.isVirtualDisplayMainDisplay()) return false;
    const auto& rows = publisher_.state().connectedDisplays;
    if (rows.size() < 2) return false;
    if (!readyReferenceCalibrationSensorID()) return false;
    if (streamWorkInProgress()) return false;
    if (delegate_.captureRefreshPending()) return false;
    // The stream checks match those of displayStreamsSettled(), with the extended mode checked in
    // the same pass.
    for (const auto& row : rows) {
        if (!delegate_.hasStreamSession(row.id)) return false;
        if (!delegate_.knownGoodSettings(row.id)) return false;
        if (!isExtended(row)) return false;
    }
    return true;
}

// The first matching condition decides the sentence, so the order sets the priority. A single
// settled display that is not extended yields the request to switch to extended mode; the request
// for a second display follows only once that is done.
std::string CameraCalibrationController::cameraCalibrationStatus() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (delegate_.isVirtualDisplayMainDisplay())
        return HostDisplayTopologyError::managedVirtualDisplayIsPrimary().description();
    if (pendingApplication_)
        return "각 수신 화면의 현재 방향과 해상도를 안전하게 다시 확인하고 있습니다.";
    if (activeCalibration_) return "전용 iPhone 카메라 한 대가 모든 화면 위치를 측정하고 있습니다.";
    if (!displayStreamsSettled())
        return "모든 화면의 연결과 해상도 변경이 끝난 뒤 자동 맞춤을 시작할 수 있습니다.";
    const auto& rows = publisher_.state().connectedDisplays;
    for (const auto& row : rows) {
        if (!isExtended(row))
            return "모든 기기를 화면 확장으로 전환한 뒤 카메라 자동 맞춤을 시작하세요.";
    }
    if (rows.size() < 2) return "자동 맞춤에는 연결된 화면 2대 이상이 필요합니다.";
    if (!readyReferenceCalibrationSensorID())
        return "새 기기 역할에서 \u2018iPhone 보정 센서\u2019를 선택해 전용 iPhone 한 대를 "
               "연결하세요.";
    return "전용 iPhone을 손으로 들고 안내선에 맞추면 동일한 카메라로 화면 배치를 측정합니다.";
}

}  // namespace quorvel
