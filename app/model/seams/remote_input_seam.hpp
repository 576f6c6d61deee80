#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/input/remote_input_event.hpp"
#include "core/input/remote_input_grant.hpp"
#include "core/input/remote_input_grant_session.hpp"
#include "core/input/window_transfer.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// What the input admission says about one event of a receiver: inject it,
// drop it silently (rate limit) or refuse it.
enum class RemoteInputAdmission { admit, drop, reject };

// What the model core asks of the remote-input orchestration, which owns the
// receivers' input grants, the touch lease and the injection queue that holds
// buttons and keys down on their behalf. Main actor only.
class RemoteInputSeam {
public:
    virtual ~RemoteInputSeam() = default;

    // Releases, before returning, every button, key and touch held for a
    // receiver: the first step of every stop.
    virtual void releaseAllHeldInputsNow() = 0;
    // Ends the touch lease so that a lease timer of an earlier generation does
    // nothing, and releases every held input without waiting.
    virtual void releaseTouchLease() = 0;
    // Keeps, re-sends or replaces the grant of every receiver that asked for
    // input, for the current input switches and Accessibility trust.
    virtual void refreshInputGrants() = 0;

    // What the control-message dispatcher asks while a receiver drives the
    // Mac.
    //
    // The receiver's current grant session, or null; the dispatcher writes
    // its acknowledgement and accepted sequence back through the pointer.
    virtual RemoteInputGrantSession* grantSession(const DeviceID& receiver) = 0;
    // The grant was issued to the receiver and revoked since: its
    // confirmation may still have been on the way.
    virtual bool wasRevoked(const DeviceID& receiver, const Uuid& grantID) const = 0;
    // The receiver's last accepted capability request, which the issuer reads.
    virtual void storeInputRequest(const DeviceID& receiver,
                                   const RemoteInputCapabilityRequest& request) = 0;
    // Checks input readiness, then keeps, resends or rotates the grant
    // (always a new one with `forceRotation`), sends it and stores its
    // session.
    virtual void issueInputGrant(const DeviceID& receiver, bool forceRotation) = 0;
    // Drops the grant session and the receiver's queued input messages (its
    // other queued control messages stay), releases held inputs and, when
    // asked, tells the receiver.
    virtual void revokeInputGrant(const DeviceID& receiver, bool notifyReceiver) = 0;
    // Releases every button, key and touch the receiver holds.
    virtual void releaseRemoteInputs(const DeviceID& receiver) = 0;
    virtual RemoteInputAdmission admitRemoteInput(const RemoteInputEvent& event,
                                                  const DeviceID& receiver) = 0;
    // True when the event was the window-pull key combination and was used.
    virtual bool handleWindowPullShortcut(const RemoteInputEvent& event,
                                          const DeviceID& receiver) = 0;
    // Head-pointer focus ignores head motion until this host uptime
    // (seconds), when that is later than what it holds.
    virtual void holdHeadPointerFocusUntil(double uptimeSeconds) = 0;
    // Queues the event for injection over the current layout and display
    // frames; `failed` runs on the main actor with the reason when the
    // injection failed.
    virtual void submit(const RemoteInputEvent& event, const DeviceID& receiver,
                        std::uint64_t receivedAtNanoseconds,
                        std::function<void(const std::string& reason)> failed) = 0;
    // A managed virtual display is the computer's main display.
    virtual bool isVirtualDisplayMainDisplay() const = 0;
    // Moves the focused window as asked.
    virtual WindowTransferOutcome transferFocusedWindow(const WindowTransferRequest& request) = 0;
};

// Until the input orchestration exists no grant is ever issued, so no lease
// or held input exists to act on and every envelope finds no grant; no
// window can be moved, so a transfer finds no display.
class NullRemoteInputSeam final : public RemoteInputSeam {
public:
    void releaseAllHeldInputsNow() override {}
    void releaseTouchLease() override {}
    void refreshInputGrants() override {}
    RemoteInputGrantSession* grantSession(const DeviceID&) override { return nullptr; }
    bool wasRevoked(const DeviceID&, const Uuid&) const override { return false; }
    void storeInputRequest(const DeviceID&, const RemoteInputCapabilityRequest&) override {}
    void issueInputGrant(const DeviceID&, bool) override {}
    void revokeInputGrant(const DeviceID&, bool) override {}
    void releaseRemoteInputs(const DeviceID&) override {}
    RemoteInputAdmission admitRemoteInput(const RemoteInputEvent&, const DeviceID&) override {
        return RemoteInputAdmission::drop;
    }
    bool handleWindowPullShortcut(const RemoteInputEvent&, const DeviceID&) override {
        return false;
    }
    void holdHeadPointerFocusUntil(double) override {}
    void submit(const RemoteInputEvent&, const DeviceID&, std::uint64_t,
                std::function<void(const std::string&)>) override {}
    bool isVirtualDisplayMainDisplay() const override { return false; }
    WindowTransferOutcome transferFocusedWindow(const WindowTransferRequest&) override {
        return WindowTransferOutcome::displayUnavailable;
    }
};

}  // namespace quorvel
