#include "app/model/wiring/window_transfer_wiring.hpp"

namespace quorvel {

void HostAppModel::WindowTransferWiring::refreshPermissions() {
    model_.readiness_.refreshPermissions();
}

bool HostAppModel::WindowTransferWiring::isVideoActivated(const DeviceID& receiver) const {
    return model_.video_ && model_.video_->isVideoActivated(receiver);
}

std::map<DeviceID, std::optional<GlobalDisplayFrame>>
HostAppModel::WindowTransferWiring::virtualDisplays() const {
    return model_.managedVirtualDisplayFrames();
}

bool HostAppModel::WindowTransferWiring::isVirtualDisplayMainDisplay() const {
    return model_.remoteInput_->isVirtualDisplayMainDisplay();
}

std::optional<GlobalDisplayFrame> HostAppModel::WindowTransferWiring::mainDisplayFrame() const {
    const auto main = model_.services_.displays.mainDisplay().displayID;
    return main ? model_.globalDisplayFrame(*main) : std::nullopt;
}

std::optional<GlobalDisplayFrame> HostAppModel::WindowTransferWiring::physicalMainDisplayFrame()
    const {
    const auto physical = model_.cursorChannels_->physicalMainDisplayID();
    return physical ? model_.globalDisplayFrame(*physical) : std::nullopt;
}

GlobalDisplayFrame HostAppModel::WindowTransferWiring::globalOrigin() const {
    const auto main = model_.services_.displays.mainDisplay().displayID;
    if (main && model_.services_.cursorDisplayBounds) {
        if (const auto bounds = model_.services_.cursorDisplayBounds(*main))
            return GlobalDisplayFrame{bounds->x, bounds->y, 0, 0};
    }
    return GlobalDisplayFrame{};
}

}  // namespace quorvel
