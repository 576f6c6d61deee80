/*
 * Declares the delegate the VideoStreamController uses to act outside its own streams. One group
 * of calls reads or edits connection records, another ends or retries connections, and the last
 * tells the input, pointer and layout parts that something about the streams or displays has
 * changed.
 */
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/host_app_model.hpp"
#include "app/model/video/video_stream_controller.hpp"

namespace quorvel {

// The streams' reach into the connections, the reconnection, the session
// roles, the input grants, the pointer and the layout.
class HostAppModel::VideoStreamWiring final : public VideoStreamController::Delegate {
public:
    VideoStreamWiring(HostAppModel& model, Parts& parts) : model_(model), parts_(parts) {}

    bool isRunning() const override;
    DeviceID hostID() const override;
    const std::map<DeviceID, PendingReceiver>& pending() const override;
    // The record is edited inside the callback, since pending() only offers a const map. The
    // reference given to the callback should not be kept after it returns.
    bool updatePending(const DeviceID& receiver,
                       const std::function<void(PendingReceiver&)>& edit) override;
    void send(const DeviceID& receiver, ControlMessage message) override;
    std::optional<ControlEndpoint> remoteEndpoint(const DeviceID& receiver) const override;
    void cleanupReceiver(const DeviceID& receiver, const std::string& reason) override;
    void reconnectAfterBackoff(const DeviceID& receiver) override;
    void suppressAutomaticReconnect(const DeviceID& receiver) override;
    void planAutomaticConnections() override;
    void markRoleReady(const DeviceID& receiver, DeviceSessionRoles role) override;
    void refreshRemoteInputGrants() override;
    void refreshCurrentPointer() override;
    void displaysChanged(const std::vector<ConnectedDisplaySummary>& previous) override;
    void handleDisplayConfigurationChange(const DeviceID& receiver,
                                          const ReceiverDescriptor& descriptor) override;

private:
    // References without ownership: the model and its parts have to outlive the delegate and any
    // call still running through it.
    HostAppModel& model_;
    Parts& parts_;
};

}  // namespace quorvel
