#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "app/model/seams/stream_cursor_input_seam.hpp"

namespace quorvel {

// The streams' cursor and input seam while the cursor channels do not exist:
// the revoke-all that streams run before their work reaches the input
// grants; everything about cursor channels does nothing. Main actor only.
class GrantReconcilingCursorSeam final : public StreamCursorInputSeam {
public:
    explicit GrantReconcilingCursorSeam(std::function<void()> revokeAllGrants)
        : revokeAllGrants_(std::move(revokeAllGrants)) {}

    void reconcileRemoteInputGrants() override {
        if (revokeAllGrants_) revokeAllGrants_();
    }
    void setupCursorChannel(const DeviceID&) override {}
    void stopCursorChannel(const DeviceID&, bool) override {}
    void sendCursorOverlayConfiguration(const DeviceID&) override {}
    void setCapturedCursorReceiver(const std::optional<DeviceID>&, bool) override {}

private:
    std::function<void()> revokeAllGrants_;
};

}  // namespace quorvel
