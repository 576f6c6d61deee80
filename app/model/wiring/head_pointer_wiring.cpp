#include "app/model/wiring/head_pointer_wiring.hpp"

#include "hostkit/display/virtual_display_manager.hpp"

namespace quorvel {

bool HostAppModel::HeadPointerWiring::isRunning() const {
    return model_.isRunning();
}

DeviceID HostAppModel::HeadPointerWiring::hostID() const {
    return model_.identity_.hostID();
}

double HostAppModel::HeadPointerWiring::unsafeUntil() const {
    return model_.remoteInput_->headPointerFocusUnsafeUntil();
}

void HostAppModel::HeadPointerWiring::holdUntil(double until) {
    model_.remoteInput_->holdHeadPointerFocusUntil(until);
}

bool HostAppModel::HeadPointerWiring::isVirtualDisplayMainDisplay() const {
    return model_.remoteInput_->isVirtualDisplayMainDisplay();
}

bool HostAppModel::HeadPointerWiring::hasActiveRemoteInteraction() const {
    return model_.services_.inputExecutor &&
           model_.services_.inputExecutor->injector()->hasActiveRemoteInteraction();
}

bool HostAppModel::HeadPointerWiring::isDisplayWorkInProgress() const {
    return model_.video_ && model_.video_->blocksRemoteInput();
}

bool HostAppModel::HeadPointerWiring::isPresentationModeTransitionRunning() const {
    return model_.displayLayouts_->hasAnyPresentationModeTransition();
}

bool HostAppModel::HeadPointerWiring::isCameraCalibrationInProgress() const {
    return model_.calibration_->activeCalibration() ||
           model_.calibration_->pendingCalibrationApplication();
}

std::map<DeviceID, std::uint32_t> HostAppModel::HeadPointerWiring::virtualDisplays() const {
    std::map<DeviceID, std::uint32_t> displays;
    if (model_.services_.video.displays == nullptr) return displays;
    for (const auto& [receiver, display] : model_.services_.video.displays->displays()) {
        displays.emplace(receiver, display.displayID);
    }
    return displays;
}

std::optional<std::uint32_t> HostAppModel::HeadPointerWiring::physicalMainDisplayID() const {
    return model_.cursorChannels_->physicalMainDisplayID();
}

void HostAppModel::HeadPointerWiring::pointerMoved() {
    model_.cursorChannels_->setCapturedCursorReceiver(std::nullopt, false);
    model_.cursorPipeline_->refreshCurrentPointer();
}

}  // namespace quorvel
