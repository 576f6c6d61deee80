#include "app/model/wiring/remote_input_wiring.hpp"

#include <algorithm>
#include <utility>

#include "core/protocol/control_message.hpp"
#include "hostkit/display/virtual_display_manager.hpp"

namespace quorvel {

const std::map<DeviceID, PendingReceiver>& HostAppModel::RemoteInputWiring::pending() const {
    return model_.connection_->pending();
}

void HostAppModel::RemoteInputWiring::send(const DeviceID& receiver, ControlMessage message) {
    model_.connection_->sendToReceiver(receiver, std::move(message));
}

void HostAppModel::RemoteInputWiring::removeQueuedInput(const DeviceID& receiver) {
    model_.connection_->ingress().removeQueuedInput(receiver);
}

bool HostAppModel::RemoteInputWiring::isStreamReadyForInput(const DeviceID& receiver) const {
    const auto& video = model_.video_;
    return video && video->isVideoActivated(receiver) &&
           video->knownGoodSettings(receiver).has_value() && video->hasStreamSession(receiver);
}

bool HostAppModel::RemoteInputWiring::isDisplayWorkInProgress() const {
    return model_.video_ && model_.video_->blocksRemoteInput();
}

bool HostAppModel::RemoteInputWiring::isPresentationModeTransitionRunning(
    const DeviceID& receiver) const {
    return model_.displayLayouts_->hasPresentationModeTransition(receiver);
}

std::map<DeviceID, std::optional<GlobalDisplayFrame>>
HostAppModel::RemoteInputWiring::virtualDisplays() const {
    return model_.remoteInputDisplayFrames();
}

DisplayLayout HostAppModel::RemoteInputWiring::layout() const {
    return model_.displayLayouts_->layout();
}

bool HostAppModel::RemoteInputWiring::isVirtualDisplayMainDisplay() const {
    const auto main = model_.services_.displays.mainDisplay().displayID;
    if (!main || model_.services_.video.displays == nullptr) return false;
    const auto& managed = model_.services_.video.displays->displays();
    return std::any_of(managed.begin(), managed.end(),
                       [&](const auto& item) { return item.second.displayID == *main; });
}

void HostAppModel::RemoteInputWiring::refreshPermissions() {
    model_.readiness_.refreshPermissions();
}

void HostAppModel::RemoteInputWiring::beginReceiverLocalPointer(const DeviceID& receiver) {
    model_.cursorChannels_->beginReceiverLocalPointer(receiver);
}

void HostAppModel::RemoteInputWiring::pullFocusedWindow(const DeviceID& receiver) {
    model_.windows_->pullFocusedWindow(receiver, std::nullopt);
}

WindowTransferOutcome HostAppModel::RemoteInputWiring::transferFocusedWindow(
    const WindowTransferRequest& request) {
    return model_.windows_->transferFocusedWindow(request);
}

}  // namespace quorvel
