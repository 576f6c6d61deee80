/*
 * Gives head-pointer focus the conditions under which it holds still, the displays it works with
 * and the follow-up after a pointer move. The conditions are read afresh from remote input, the
 * input executor, video, the layouts and calibration. A missing input executor counts as no
 * interaction and missing video as no display work, while the other controllers must exist.
 */
#include "app/model/wiring/head_pointer_wiring.hpp"

#include "app/model/host_app_model_parts.hpp"
#include "hostkit/display/virtual_display_manager.hpp"

namespace quorvel {

bool HostAppModel::HeadPointerWiring::isRunning() const {
    return model_.isRunning();
}

DeviceID HostAppModel::HeadPointerWiring::hostID() const {
    return parts_.identity_.hostID();
}

// Remote input keeps this time, and the holds asked for by the cursor channels go to it as well.
double HostAppModel::HeadPointerWiring::unsafeUntil() const {
    return parts_.remoteInput_->headPointerFocusUnsafeUntil();
}

void HostAppModel::HeadPointerWiring::holdUntil(double until) {
    parts_.remoteInput_->holdHeadPointerFocusUntil(until);
}

bool HostAppModel::HeadPointerWiring::isVirtualDisplayMainDisplay() const {
    return parts_.remoteInput_->isVirtualDisplayMainDisplay();
}

bool HostAppModel::HeadPointerWiring::hasActiveRemoteInteraction() const {
    return parts_.services_.inputExecutor &&
           parts_.services_.inputExecutor->injector()->hasActiveRemoteInteraction();
}

bool HostAppModel::HeadPointerWiring::isDisplayWorkInProgress() const {
    return parts_.video_ && parts_.video_->blocksRemoteInput();
}

bool HostAppModel::HeadPointerWiring::isPresentationModeTransitionRunning() const {
    return parts_.displayLayouts_->hasAnyPresentationModeTransition();
}

// A calibration result that still waits to be applied counts as in progress.
bool HostAppModel::HeadPointerWiring::isCameraCalibrationInProgress() const {
    return parts_.calibration_->activeCalibration() ||
           parts_.calibration_->pendingCalibrationApplication();
}

std::map<DeviceID, std::uint32_t> HostAppModel::HeadPointerWiring::virtualDisplays() const {
    std::map<DeviceID, std::uint32_t> displays;
    if (parts_.services_.video.displays == nullptr) return displays;
    for (const auto& [receiver, display] : parts_.services_.video.displays->displays()) {
        displays.emplace(receiver, display.displayID);
    }
    return displays;
}

std::optional<std::uint32_t> HostAppModel::HeadPointerWiring::physicalMainDisplayID() const {
    return parts_.cursorChannels_->physicalMainDisplayID();
}

// The captured receiver is cleared before the refresh; in the other order the pointer would be
// refreshed while the old capture still stood.
void HostAppModel::HeadPointerWiring::pointerMoved() {
    parts_.cursorChannels_->setCapturedCursorReceiver(std::nullopt, false);
    parts_.cursorPipeline_->refreshCurrentPointer();
}

}  // namespace quorvel
