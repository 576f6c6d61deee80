#pragma once

#include <optional>

#include "app/model/seams/cursor_channel_seam.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// The cursor channels and remote-input grants the video streams set up and
// end with each stream: the receiver's encrypted cursor sender and endpoint,
// its cursor overlay configuration, which receiver's video shows the host's
// pointer, and the grants re-evaluated when displays come and go. The same
// object builds the cursor channel the connection dispatcher asks for. Until
// the cursor channels and remote input exist nothing happens. Main actor only.
class StreamCursorInputSeam : public CursorChannelSeam {
public:
    virtual void reconcileRemoteInputGrants() = 0;
    virtual void stopCursorChannel(const DeviceID& receiver, bool resetRecovery) = 0;
    virtual void sendCursorOverlayConfiguration(const DeviceID& receiver) = 0;
    virtual void setCapturedCursorReceiver(const std::optional<DeviceID>& receiver, bool force) = 0;
};

class NullStreamCursorInputSeam final : public StreamCursorInputSeam {
public:
    void reconcileRemoteInputGrants() override {}
    void setupCursorChannel(const DeviceID&) override {}
    void stopCursorChannel(const DeviceID&, bool) override {}
    void sendCursorOverlayConfiguration(const DeviceID&) override {}
    void setCapturedCursorReceiver(const std::optional<DeviceID>&, bool) override {}
};

}  // namespace quorvel
