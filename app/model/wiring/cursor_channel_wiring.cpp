/*
 * Answers the cursor channels' questions from the connection, the video controller and the host
 * services, and passes their commands to the connection, remote input and head-pointer focus.
 * Video and the virtual display manager may be absent, and the queries then give null or empty
 * results. The connection and remote input are used without a check and must exist by then.
 */
#include "app/model/wiring/cursor_channel_wiring.hpp"

#include <utility>

#include "app/model/host_app_model_parts.hpp"
#include "core/protocol/control_message.hpp"
#include "hostkit/display/virtual_display_manager.hpp"

namespace quorvel {

bool HostAppModel::CursorChannelWiring::isRunning() const {
    return model_.isRunning();
}

const std::map<DeviceID, PendingReceiver>& HostAppModel::CursorChannelWiring::pending() const {
    return parts_.connection_->pending();
}

void HostAppModel::CursorChannelWiring::send(const DeviceID& receiver, ControlMessage message) {
    parts_.connection_->sendToReceiver(receiver, std::move(message));
}

void HostAppModel::CursorChannelWiring::cleanupReceiver(const DeviceID& receiver,
                                                        const std::string& reason) {
    parts_.connection_->cleanupReceiver(receiver, reason, true);
}

std::optional<ControlEndpoint> HostAppModel::CursorChannelWiring::remoteEndpoint(
    const DeviceID& receiver) const {
    return parts_.connection_->remoteEndpoint(receiver);
}

// Null also covers the case where video does not exist, so the caller has one check to make, not
// two.
std::shared_ptr<VideoStreamSession> HostAppModel::CursorChannelWiring::streamSession(
    const DeviceID& receiver) const {
    return parts_.video_ ? parts_.video_->session(receiver) : nullptr;
}

std::vector<DeviceID> HostAppModel::CursorChannelWiring::streamReceivers() const {
    return parts_.video_ ? parts_.video_->streamingReceivers() : std::vector<DeviceID>{};
}

// Builds a new map on each call, so the caller holds a snapshot that later display changes do not
// reach. Receivers A and B with displays 7 and 9 give A to 7 and B to 9.
std::map<DeviceID, std::uint32_t> HostAppModel::CursorChannelWiring::virtualDisplays() const {
    std::map<DeviceID, std::uint32_t> displays;
    if (parts_.services_.video.displays == nullptr) return displays;
    for (const auto& [receiver, display] : parts_.services_.video.displays->displays()) {
        displays.emplace(receiver, display.displayID);
    }
    return displays;
}

std::optional<std::uint32_t> HostAppModel::CursorChannelWiring::mainDisplayID() const {
    return parts_.services_.displays.mainDisplay().displayID;
}

// Nullopt means the displays are unknown, which is not the same as an empty list.
std::optional<std::vector<std::uint32_t>> HostAppModel::CursorChannelWiring::activeDisplayIDs()
    const {
    // The platform may give no way to list the displays.
    const auto& list = parts_.services_.activeDisplayIDs;
    return list ? list() : std::nullopt;
}

void HostAppModel::CursorChannelWiring::revokeAllRemoteInputGrants() {
    parts_.remoteInput_->revokeAllRemoteInputGrants();
}

void HostAppModel::CursorChannelWiring::releaseRemoteTouchLease() {
    parts_.remoteInput_->releaseTouchLease();
}

// HeadPointerWiring::holdUntil ends in the same remote input call, so both sources of a hold meet
// there.
void HostAppModel::CursorChannelWiring::holdHeadPointerFocusUntil(double until) {
    parts_.remoteInput_->holdHeadPointerFocusUntil(until);
}

// The way back runs through HeadPointerWiring::pointerMoved, which clears the captured cursor
// receiver in the cursor channels.
void HostAppModel::CursorChannelWiring::localPointerMoved(double now) {
    parts_.headPointer_.moveCursorToFocusedDisplay(now);
}

}  // namespace quorvel
