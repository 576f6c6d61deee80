/*
 * Declares the delegate through which the RemoteInputController sees connections, streams,
 * displays and windows without depending on the parts behind them. The queries are const, while
 * the sending, queue, permission, pointer and window calls act on the model's parts.
 */
#pragma once

#include <map>
#include <optional>

#include "app/model/host_app_model.hpp"
#include "app/model/remote_input/remote_input_controller.hpp"

namespace quorvel {

// The input grants' reach into the connections, the streams, the layout, the
// permissions, the cursor channels and the window transfer.
class HostAppModel::RemoteInputWiring final : public RemoteInputController::Delegate {
public:
    RemoteInputWiring(HostAppModel& model, Parts& parts) : model_(model), parts_(parts) {}

    const std::map<DeviceID, PendingReceiver>& pending() const override;
    void send(const DeviceID& receiver, ControlMessage message) override;
    void removeQueuedInput(const DeviceID& receiver) override;
    bool isStreamReadyForInput(const DeviceID& receiver) const override;
    bool isDisplayWorkInProgress() const override;
    bool isPresentationModeTransitionRunning(const DeviceID& receiver) const override;
    // A receiver can be present in the map with an empty frame, so callers must check the optional
    // as well as the key.
    std::map<DeviceID, std::optional<GlobalDisplayFrame>> virtualDisplays() const override;
    DisplayLayout layout() const override;
    bool isVirtualDisplayMainDisplay() const override;
    void refreshPermissions() override;
    void beginReceiverLocalPointer(const DeviceID& receiver) override;
    void pullFocusedWindow(const DeviceID& receiver) override;
    WindowTransferOutcome transferFocusedWindow(const WindowTransferRequest& request) override;

private:
    // Neither reference owns its object; both the model and the parts must live longer than this
    // delegate.
    HostAppModel& model_;
    Parts& parts_;
};

}  // namespace quorvel
