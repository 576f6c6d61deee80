// The model's side of the device sections of the window: what they read
// besides the published state, the pointer recovery and the head-pointer
// reset, each one operation that does its steps in order.

#include "app/model/host_app_model.hpp"
#include "app/model/host_app_model_parts.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

HostDeviceControlsSnapshot HostAppModel::deviceControlsSnapshot() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    const HostPublishedState& published = state();
    HostDeviceControlsSnapshot out;
    out.automaticConnectionPausedDevices = automaticConnectionPausedDevices(published);
    out.audioOnlyDeviceSessionSummaries = audioOnlyDeviceSessionSummaries(published);
    const bool extended = hasExtendedDisplay(published);
    out.canRecallSecondaryDisplayWindows =
        published.isRunning && published.accessibilityAuthorized && extended;
    out.canReissueRemoteInputGrants =
        out.canRecallSecondaryDisplayWindows &&
        (published.touchInputEnabled || published.accessoryInputEnabled);
    out.headPointerScreenChoices = parts_->headPointer_.screenChoices();
    out.isHeadphoneMotionPermissionBlocked = parts_->headPointer_.isPermissionBlocked();
    out.hasHeadTracker = parts_->headPointer_.hasHeadTracker();
    for (const auto& choice : out.headPointerScreenChoices) {
        if (parts_->headPointer_.canRegisterDirection(choice.id)) {
            out.headPointerRegistrableScreenIDs.insert(choice.id);
        }
    }
    for (const auto& display : published.connectedDisplays) {
        if (isSpeakerRoleUpgradeAvailable(display.id)) {
            out.speakerRoleUpgradeAvailableIDs.insert(display.id);
        }
        if (isSpeakerRolePreparationRetryAvailable(display.id)) {
            out.speakerRolePreparationRetryAvailableIDs.insert(display.id);
        }
    }
    return out;
}

bool HostAppModel::returnCursorToMainDisplay() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->remoteInput_->releaseTouchLease();
    const bool moved = moveCursorToMacMainDisplay();
    setStatusMessage(moved ? "커서를 컴퓨터 기본 화면으로 복귀했습니다. 연결과 재생은 유지됩니다."
                           : "컴퓨터 기본 화면을 찾지 못했습니다. 설정에서 실제 모니터를 주 "
                             "화면으로 지정하세요.");
    return moved;
}

void HostAppModel::registerHeadPointerDirection(const DeviceID& screen) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->headPointer_.registerDirection(screen);
}

void HostAppModel::resetHeadPointerRegistrations() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // The engine's registrations and the last sample go, the published set
    // and a stale candidate with them, and the status says where to begin.
    parts_->headPointer_.reset("방향 등록을 지웠습니다. 기본 모니터부터 다시 등록하세요.");
}

}  // namespace quorvel
