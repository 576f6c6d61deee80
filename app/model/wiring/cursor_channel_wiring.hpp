/*
 * Declares the adapter that lets the cursor channel controller reach receivers, streams, displays
 * and input grants without depending on the controllers behind them. It stores nothing beyond two
 * references, so answers are looked up when asked and can differ from one call to the next.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/cursor_channel/cursor_channel_controller.hpp"
#include "app/model/host_app_model.hpp"

namespace quorvel {

// The cursor channels' reach into the connections, the streams, the displays,
// the input grants and head-pointer focus.
class HostAppModel::CursorChannelWiring final : public CursorChannelController::Delegate {
public:
    CursorChannelWiring(HostAppModel& model, Parts& parts) : model_(model), parts_(parts) {}

    bool isRunning() const override;
    const std::map<DeviceID, PendingReceiver>& pending() const override;
    void send(const DeviceID& receiver, ControlMessage message) override;
    void cleanupReceiver(const DeviceID& receiver, const std::string& reason) override;
    std::optional<ControlEndpoint> remoteEndpoint(const DeviceID& receiver) const override;
    // The caller shares ownership, so the session object stays alive while the pointer is held,
    // even if video has let go of it.
    std::shared_ptr<VideoStreamSession> streamSession(const DeviceID& receiver) const override;
    std::vector<DeviceID> streamReceivers() const override;
    std::map<DeviceID, std::uint32_t> virtualDisplays() const override;
    std::optional<std::uint32_t> mainDisplayID() const override;
    std::optional<std::vector<std::uint32_t>> activeDisplayIDs() const override;
    void revokeAllRemoteInputGrants() override;
    void releaseRemoteTouchLease() override;
    void holdHeadPointerFocusUntil(double until) override;
    void localPointerMoved(double now) override;

private:
    // Both are borrowed and must outlive this object.
    HostAppModel& model_;
    Parts& parts_;
};

}  // namespace quorvel
