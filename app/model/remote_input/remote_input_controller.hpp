#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/connection/pending_receiver.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/seams/display_layout_seam.hpp"
#include "app/model/seams/remote_input_seam.hpp"
#include "core/display/display_layout.hpp"
#include "core/input/remote_input_rate_limiter.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/input/remote_input_injection_executor.hpp"

namespace quorvel {

struct ControlMessage;

// The receivers' input grants and what they send under them: which
// capabilities the host can honour for a receiver now, the grant each one
// holds (issued, resent, rotated every two minutes, revoked), the host-side
// admission of each event with its per-receiver rate budget, the window-pull
// shortcut, the hand-off to the injection executor and what its completion
// means, the one touch lease of the whole host, and the user's reconnect.
//
// The control-message dispatcher runs the message steps and asks this
// controller through the seam; the model wires the rest. Revocations drop
// only the receiver's queued `input` messages: its other queued control
// messages (audio statuses, channel announcements, its goodbye) are still
// handled.
//
// Main actor only; the executor's completions hop here holding the
// controller weakly.
class RemoteInputController final : public RemoteInputSeam,
                                    public std::enable_shared_from_this<RemoteInputController> {
public:
    static constexpr std::uint64_t kGrantLifetimeMilliseconds = 120'000;
    // How many revoked grants per receiver a late confirmation is matched to.
    static constexpr std::size_t kRememberedRevocations = 4;
    static constexpr std::chrono::milliseconds kTouchLease{750};
    // The M key as a keyboard usage, with shift, option and command held.
    static constexpr std::uint16_t kWindowPullKeyCode = 16;
    static constexpr const char* kTouchLeaseExpiredText =
        "터치 신호가 중단되어 눌린 마우스 버튼을 자동으로 해제했습니다.";

    struct Services {
        MainActor& mainActor;
        const Clock& clock;
        // Without one the host cannot post input, so nothing is granted.
        std::shared_ptr<RemoteInputInjectionExecutor> executor;
        DisplayLayoutSeam& displays;
    };

    // What the controller asks of the model and its other controllers. Main
    // actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // The receivers' sessions.
        virtual const std::map<DeviceID, PendingReceiver>& pending() const = 0;
        // A control message to the receiver, through its pairing session.
        virtual void send(const DeviceID& receiver, ControlMessage message) = 0;
        // Drops the receiver's queued `input` messages from the ingress queue
        // and keeps its other queued messages.
        virtual void removeQueuedInput(const DeviceID& receiver) = 0;

        // The streams and the displays.
        // The receiver's stream shows pictures: video activated, known-good
        // settings and a session.
        virtual bool isStreamReadyForInput(const DeviceID& receiver) const = 0;
        // Some receiver's stream start, reconfiguration or cleanup or a
        // capture refresh runs: input waits for all of them.
        virtual bool isDisplayWorkInProgress() const = 0;
        // A presentation-mode transition of this receiver runs; a grant
        // waits for the transitions of every receiver with a display row.
        virtual bool isPresentationModeTransitionRunning(const DeviceID& receiver) const = 0;
        // The host's managed virtual displays, by receiver, with their frame
        // in global points where it can be read.
        virtual std::map<DeviceID, std::optional<GlobalDisplayFrame>> virtualDisplays() const = 0;
        // The arrangement the display layout applied last.
        virtual DisplayLayout layout() const = 0;
        virtual bool isVirtualDisplayMainDisplay() const = 0;

        // The permissions, the pointer and the windows.
        virtual void refreshPermissions() = 0;
        // An absolute move of the receiver was posted.
        virtual void beginReceiverLocalPointer(const DeviceID& receiver) = 0;
        // Moves the frontmost window onto the receiver's display.
        virtual void pullFocusedWindow(const DeviceID& receiver) = 0;
        virtual WindowTransferOutcome transferFocusedWindow(
            const WindowTransferRequest& request) = 0;
    };

    static std::shared_ptr<RemoteInputController> create(Services services,
                                                         HostStatePublisher& publisher,
                                                         Delegate& delegate);
    RemoteInputController(const RemoteInputController&) = delete;
    RemoteInputController& operator=(const RemoteInputController&) = delete;

    // RemoteInputSeam.
    void releaseAllHeldInputsNow() override;
    void releaseTouchLease() override;
    void refreshInputGrants() override;
    RemoteInputGrantSession* grantSession(const DeviceID& receiver) override;
    bool wasRevoked(const DeviceID& receiver, const Uuid& grantID) const override;
    void storeInputRequest(const DeviceID& receiver,
                           const RemoteInputCapabilityRequest& request) override;
    void issueInputGrant(const DeviceID& receiver, bool forceRotation) override;
    void revokeInputGrant(const DeviceID& receiver, bool notifyReceiver) override;
    void releaseRemoteInputs(const DeviceID& receiver) override;
    RemoteInputAdmission admitRemoteInput(const RemoteInputEvent& event,
                                          const DeviceID& receiver) override;
    bool handleWindowPullShortcut(const RemoteInputEvent& event, const DeviceID& receiver) override;
    void holdHeadPointerFocusUntil(double uptimeSeconds) override;
    void submit(const RemoteInputEvent& event, const DeviceID& receiver,
                std::uint64_t receivedAtNanoseconds,
                std::function<void(const std::string& reason)> failed) override;
    bool isVirtualDisplayMainDisplay() const override;
    WindowTransferOutcome transferFocusedWindow(const WindowTransferRequest& request) override;

    // The readiness test: what the host can take from the receiver now.
    RemoteInputCapabilities allowedRemoteInputCapabilities(const DeviceID& receiver) const;
    // The display streams' revoke-all before their work: every grant ends,
    // the receivers are told, the requests stay for the next issue.
    void revokeAllRemoteInputGrants();
    // The user's reconnect: releases everything and issues fresh grants to
    // every extended display that asked for input.
    void reconnectRemoteInput();
    // A posted touch renews the host's one lease.
    void armRemoteTouchLease(InputPhase phase);
    // The receiver is gone: its request, grant and budget go with it.
    void receiverRemoved(const DeviceID& receiver);
    // Host stop: every grant, request and budget is forgotten.
    void clear();

    // The layout the injector works on: the one the display layout applied.
    DisplayLayout injectionLayout() const;

    // For the model's head-pointer focus and tests.
    double headPointerFocusUnsafeUntil() const { return headPointerFocusUnsafeUntil_; }
    const std::map<DeviceID, RemoteInputCapabilityRequest>& requests() const { return requests_; }
    bool hasTouchLease() const { return touchLease_.has_value(); }

private:
    RemoteInputController(Services services, HostStatePublisher& publisher, Delegate& delegate);

    const PendingReceiver* record(const DeviceID& receiver) const;
    void sendNewGrant(const DeviceID& receiver, RemoteInputCapabilities capabilities);
    void cancelTouchLease();
    // What of a delivery the main actor acts on: a failure, a posted absolute
    // move (the receiver's pointer) and a posted touch (the touch lease).
    static bool needsMainActor(const RemoteInputEvent& event,
                               const RemoteInputInjectionOutcome& outcome);
    void completeDelivery(const RemoteInputEvent& event, const DeviceID& receiver,
                          const RemoteInputInjectionOutcome& outcome,
                          const std::function<void(const std::string&)>& failed);
    void setStatusMessage(std::string text);

    Services services_;
    HostStatePublisher& publisher_;
    Delegate& delegate_;

    std::map<DeviceID, RemoteInputCapabilityRequest> requests_;
    std::map<DeviceID, RemoteInputGrantSession> sessions_;
    // The last grants revoked per receiver, newest last.
    std::map<DeviceID, std::vector<Uuid>> revoked_;
    std::map<DeviceID, RemoteInputRateLimiter> rateLimiters_;
    std::optional<TaskHandle> touchLease_;
    Uuid touchLeaseGeneration_ = Uuid::random();
    double headPointerFocusUnsafeUntil_ = 0;
};

}  // namespace quorvel
