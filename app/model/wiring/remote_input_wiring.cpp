/*
 * Connects the RemoteInputController to the rest of the model: connection records and messages,
 * stream state, display layout, permissions, cursor channels and window transfer. Most calls pass
 * straight through to one part. The readiness and main display checks combine several facts, and
 * they answer false when the part they depend on is absent.
 */
#include "app/model/wiring/remote_input_wiring.hpp"

#include <algorithm>
#include <utility>

#include "app/model/host_app_model_parts.hpp"
#include "core/protocol/control_message.hpp"
#include "hostkit/display/virtual_display_manager.hpp"

namespace quorvel {

const std::map<DeviceID, PendingReceiver>& HostAppModel::RemoteInputWiring::pending() const {
    return parts_.connection_->pending();
}

void HostAppModel::RemoteInputWiring::send(const DeviceID& receiver, ControlMessage message) {
    parts_.connection_->sendToReceiver(receiver, std::move(message));
}

// Reaches the connection's ingress, where input waits before it is handled, so that events already
// queued for this receiver are dropped.
void HostAppModel::RemoteInputWiring::removeQueuedInput(const DeviceID& receiver) {
    parts_.connection_->ingress().removeQueuedInput(receiver);
}

// All three facts must hold together: the video is activated, settings known to work are recorded,
// and a stream session exists. Without a video part the answer is false, so the null check has to
// come first.
bool HostAppModel::RemoteInputWiring::isStreamReadyForInput(const DeviceID& receiver) const {
    const auto& video = parts_.video_;
    return video && video->isVideoActivated(receiver) &&
           video->knownGoodSettings(receiver).has_value() && video->hasStreamSession(receiver);
}

// With no video part there is no display work to wait for, so this answers false and does not
// block input.
bool HostAppModel::RemoteInputWiring::isDisplayWorkInProgress() const {
    return parts_.video_ && parts_.video_->blocksRemoteInput();
}

bool HostAppModel::RemoteInputWiring::isPresentationModeTransitionRunning(
    const DeviceID& receiver) const {
    return parts_.displayLayouts_->hasPresentationModeTransition(receiver);
}

std::map<DeviceID, std::optional<GlobalDisplayFrame>>
HostAppModel::RemoteInputWiring::virtualDisplays() const {
    return parts_.remoteInputDisplayFrames();
}

DisplayLayout HostAppModel::RemoteInputWiring::layout() const {
    return parts_.displayLayouts_->layout();
}

// Compares the system's main display with the displays the manager made. If the main display is 7
// and the managed ones are 5 and 7, the answer is true; with no known main display or no manager
// it is false.
bool HostAppModel::RemoteInputWiring::isVirtualDisplayMainDisplay() const {
    const auto main = parts_.services_.displays.mainDisplay().displayID;
    if (!main || parts_.services_.video.displays == nullptr) return false;
    const auto& managed = parts_.services_.video.displays->displays();
    return std::any_of(managed.begin(), managed.end(),
                       [&](const auto& item) { return item.second.displayID == *main; });
}

void HostAppModel::RemoteInputWiring::refreshPermissions() {
    parts_.readiness_.refreshPermissions();
}

void HostAppModel::RemoteInputWiring::beginReceiverLocalPointer(const DeviceID& receiver) {
    parts_.cursorChannels_->beginReceiverLocalPointer(receiver);
}

void HostAppModel::RemoteInputWiring::pullFocusedWindow(const DeviceID& receiver) {
    parts_.windows_->pullFocusedWindow(receiver, std::nullopt);
}

WindowTransferOutcome HostAppModel::RemoteInputWiring::transferFocusedWindow(
    const WindowTransferRequest& request) {
    return parts_.windows_->transferFocusedWindow(request);
}

}  // namespace quorvel
