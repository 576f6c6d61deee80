#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "app/model/head_pointer/head_pointer_focus_controller.hpp"
#include "app/model/host_app_model.hpp"

namespace quorvel {

// What head-pointer focus asks of the model: the running host, the gate's
// reasons to hold still, the displays, and the cursor channels after a warp.
// Main actor only.
class HostAppModel::HeadPointerWiring final : public HeadPointerFocusController::Delegate {
public:
    HeadPointerWiring(HostAppModel& model, Parts& parts) : model_(model), parts_(parts) {}

    bool isRunning() const override;
    DeviceID hostID() const override;
    double unsafeUntil() const override;
    void holdUntil(double until) override;
    bool isVirtualDisplayMainDisplay() const override;
    bool hasActiveRemoteInteraction() const override;
    bool isDisplayWorkInProgress() const override;
    bool isPresentationModeTransitionRunning() const override;
    bool isCameraCalibrationInProgress() const override;
    std::map<DeviceID, std::uint32_t> virtualDisplays() const override;
    std::optional<std::uint32_t> physicalMainDisplayID() const override;
    void pointerMoved() override;

private:
    HostAppModel& model_;
    Parts& parts_;
};

}  // namespace quorvel
