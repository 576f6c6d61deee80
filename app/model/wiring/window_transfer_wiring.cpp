/*
 * Gives window transfer the permissions, video state and display frames it works with, gathered
 * from the model's parts. A frame that cannot be found comes back empty, except for the global
 * origin, which falls back to a default frame.
 */
#include "app/model/wiring/window_transfer_wiring.hpp"

#include "app/model/host_app_model_parts.hpp"

namespace quorvel {

void HostAppModel::WindowTransferWiring::refreshPermissions() {
    parts_.readiness_.refreshPermissions();
}

// Without a video part no receiver counts as activated.
bool HostAppModel::WindowTransferWiring::isVideoActivated(const DeviceID& receiver) const {
    return parts_.video_ && parts_.video_->isVideoActivated(receiver);
}

std::map<DeviceID, std::optional<GlobalDisplayFrame>>
HostAppModel::WindowTransferWiring::virtualDisplays() const {
    return parts_.managedVirtualDisplayFrames();
}

// Asks the remote input part, so that window transfer and remote input share one answer.
bool HostAppModel::WindowTransferWiring::isVirtualDisplayMainDisplay() const {
    return parts_.remoteInput_->isVirtualDisplayMainDisplay();
}

std::optional<GlobalDisplayFrame> HostAppModel::WindowTransferWiring::mainDisplayFrame() const {
    const auto main = parts_.services_.displays.mainDisplay().displayID;
    return main ? parts_.globalDisplayFrame(*main) : std::nullopt;
}

// Can differ from mainDisplayFrame(): this one starts from the physical main display the cursor
// channels know, even when the system's main display is a virtual one.
std::optional<GlobalDisplayFrame> HostAppModel::WindowTransferWiring::physicalMainDisplayFrame()
    const {
    const auto physical = parts_.cursorChannels_->physicalMainDisplayID();
    return physical ? parts_.globalDisplayFrame(*physical) : std::nullopt;
}

// Only the position matters, so the size is zero: a main display at 100, 50 gives 100, 50, 0, 0.
GlobalDisplayFrame HostAppModel::WindowTransferWiring::globalOrigin() const {
    const auto main = parts_.services_.displays.mainDisplay().displayID;
    if (main && parts_.services_.cursorDisplayBounds) {
        if (const auto bounds = parts_.services_.cursorDisplayBounds(*main))
            return GlobalDisplayFrame{bounds->x, bounds->y, 0, 0};
    }
    return GlobalDisplayFrame{};
}

}  // namespace quorvel
