#pragma once

#include <map>
#include <optional>

#include "app/model/host_app_model.hpp"
#include "app/model/windows/window_transfer_controller.hpp"

namespace quorvel {

// What window transfer asks of the model: the permissions, the streams'
// first pictures and the displays' frames in global points. Main actor only.
class HostAppModel::WindowTransferWiring final : public WindowTransferController::Delegate {
public:
    WindowTransferWiring(HostAppModel& model, Parts& parts) : model_(model), parts_(parts) {}

    void refreshPermissions() override;
    bool isVideoActivated(const DeviceID& receiver) const override;
    std::map<DeviceID, std::optional<GlobalDisplayFrame>> virtualDisplays() const override;
    bool isVirtualDisplayMainDisplay() const override;
    std::optional<GlobalDisplayFrame> mainDisplayFrame() const override;
    std::optional<GlobalDisplayFrame> physicalMainDisplayFrame() const override;
    GlobalDisplayFrame globalOrigin() const override;

private:
    HostAppModel& model_;
    Parts& parts_;
};

}  // namespace quorvel
