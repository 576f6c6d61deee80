#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/connection/pending_receiver.hpp"
#include "app/model/cursor_channel/cursor_sender_factory.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/receiver_task_map.hpp"
#include "app/model/seams/stream_cursor_input_seam.hpp"
#include "app/model/video/video_stream_session.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/input/input_activity_source.hpp"
#include "hostkit/input/pointer_warping.hpp"
#include "hostkit/usb/usbmux_device.hpp"
#include "hostkit/usb/usbmux_requesting.hpp"
#include "transport/control/control_endpoint.hpp"
#include "transport/cursor/host_cursor_pipeline.hpp"

namespace quorvel {

struct ControlMessage;

// The host's pointer as each display receiver draws it. Per receiver: the
// encrypted cursor channel (a datagram sender to its announced cursor port,
// or a stream over the USB tunnel to the device's cursor port), its overlay
// configuration and cursor-pipeline endpoint, the automatic rebuild of a
// broken channel (six attempts, each waiting longer, forgotten once a channel
// has run 5 s), and the removal of the pointer from its captured video. For
// the whole host: the watch over the local mouse and keyboard (a local move
// repairs the channel of the receiver whose display it enters and shows the
// pointer again; every other local input holds head-pointer focus back), the
// receiver-local pointer period after a receiver's own absolute move, and
// the commands that put the pointer on a receiver's display or back on the
// computer's main display.
//
// Every table is keyed by the receiver; a channel being built or running has
// a generation, and a late tunnel, sender error or timer of another
// generation does nothing. Main actor only; the senders' and the USB
// client's callbacks and the input watch hop here holding the controller
// weakly.
class CursorChannelController final : public StreamCursorInputSeam,
                                      public std::enable_shared_from_this<CursorChannelController> {
public:
    static constexpr std::uint16_t kUSBCursorPort = USBMuxPorts::cursor;
    static constexpr std::chrono::milliseconds kStabilityPeriod{5000};
    static constexpr std::chrono::milliseconds kReceiverLocalPointerRestore{2500};
    static constexpr std::chrono::milliseconds kVisibilityRetry{120};
    static constexpr std::chrono::seconds kPointerRecoveryThrottle{2};
    // How long head-pointer focus stays away after local input and warps.
    static constexpr double kLocalInputHoldSeconds = 0.75;
    static constexpr double kWarpHoldSeconds = 0.5;

    static constexpr const char* kCipherFailureText = "커서 세션 암호화를 구성하지 못했습니다.";
    static constexpr const char* kUSBPortMismatchText =
        "USB 커서 통로가 지정된 loopback 포트와 일치하지 않습니다.";
    static constexpr const char* kUnreachableAddressText =
        "커서 수신기의 네트워크 주소를 확인할 수 없습니다.";
    static constexpr const char* kNotExtendedText =
        "독립 확장 화면으로 연결된 기기에만 커서를 이동할 수 있습니다.";
    static constexpr const char* kUnknownBoundsText =
        "선택한 확장 화면의 실제 위치를 확인하지 못했습니다.";
    static constexpr const char* kWarpFailedText =
        "커서를 이동하지 못했습니다. 컴퓨터의 입력 권한을 확인하세요.";

    struct Services {
        MainActor& mainActor;
        const Clock& clock;
        HostCursorPipeline& pipeline;
        // Without senders no channel is built.
        std::shared_ptr<CursorSenderFactory> senders;
        std::shared_ptr<USBMuxRequesting> usbClient;
        // Without one the pointer is never moved.
        std::shared_ptr<PointerWarping> warper;
        // Where each display lies in the pointer's space.
        CursorDisplayBoundsLookup displayBounds;
    };

    // What the controller asks of the model and its other controllers. Main
    // actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // The host and the receivers' sessions.
        virtual bool isRunning() const = 0;
        virtual const std::map<DeviceID, PendingReceiver>& pending() const = 0;
        virtual void send(const DeviceID& receiver, ControlMessage message) = 0;
        // Ends the receiver's session, telling it `reason`.
        virtual void cleanupReceiver(const DeviceID& receiver, const std::string& reason) = 0;
        // The address the receiver's control connection came from.
        virtual std::optional<ControlEndpoint> remoteEndpoint(const DeviceID& receiver) const = 0;

        // The streams and the displays.
        // The receiver's stream session, none without a stream.
        virtual std::shared_ptr<VideoStreamSession> streamSession(
            const DeviceID& receiver) const = 0;
        // The receivers that have a stream session, in id order.
        virtual std::vector<DeviceID> streamReceivers() const = 0;
        // The managed virtual display of each receiver that has one.
        virtual std::map<DeviceID, std::uint32_t> virtualDisplays() const = 0;
        // The display the platform names as the main one, if any.
        virtual std::optional<std::uint32_t> mainDisplayID() const = 0;
        // Every active display that mirrors none, in id order; nothing when
        // the displays cannot be listed.
        virtual std::optional<std::vector<std::uint32_t>> activeDisplayIDs() const = 0;

        // The input grants and head-pointer focus.
        // The display streams' revoke-all of every input grant.
        virtual void revokeAllRemoteInputGrants() = 0;
        // Lets go of every receiver's held button, key and touch.
        virtual void releaseRemoteTouchLease() = 0;
        // Keeps head-pointer focus from moving the pointer until then
        // (system uptime seconds; never moves the limit back).
        virtual void holdHeadPointerFocusUntil(double until) = 0;
        // The local mouse moved (uptime seconds): head-pointer focus may take
        // the pointer to the screen the user faces.
        virtual void localPointerMoved(double now) = 0;
    };

    static std::shared_ptr<CursorChannelController> create(Services services,
                                                           HostStatePublisher& publisher,
                                                           Delegate& delegate);
    ~CursorChannelController() override;
    CursorChannelController(const CursorChannelController&) = delete;
    CursorChannelController& operator=(const CursorChannelController&) = delete;

    // StreamCursorInputSeam.
    void reconcileRemoteInputGrants() override;
    // Builds and starts the receiver's channel when everything it needs is
    // there and none runs or is being built; otherwise nothing.
    void setupCursorChannel(const DeviceID& receiver) override;
    void stopCursorChannel(const DeviceID& receiver, bool resetRecovery) override;
    // Registers the receiver's cursor endpoint for the display its stream
    // captures now and tells the receiver that display's size.
    void sendCursorOverlayConfiguration(const DeviceID& receiver) override;
    // Records which receiver's capture shows the pointer and, when that
    // changed or `force`, has every stream's capture leave the pointer out.
    void setCapturedCursorReceiver(const std::optional<DeviceID>& receiver, bool force) override;

    // The rebuild after a failure: the next attempt after its delay, or the
    // text that the host gave up.
    void recoverCursorTransport(const DeviceID& receiver, const std::string& reason);

    // Starts watching the local mouse and keyboard for the life of the
    // controller; a source that cannot listen leaves no watch.
    void watchLocalInput(std::shared_ptr<InputActivitySource> source);
    // One local input event (hops here from the watch); injected events are
    // the host's own and change nothing.
    void handleLocalPointerEvent(const InputActivity& activity);
    // Repairs the channel of every receiver whose captured display holds
    // the point (the pointer's space).
    void recoverCursorChannelUnderPointer(double x, double y);
    // A receiver's own absolute move was posted: its overlay hides until
    // 2.5 s after its last one.
    void beginReceiverLocalPointer(const DeviceID& receiver);

    // The pointer to the centre of the receiver's extended display; the
    // status line says how it went.
    bool moveCursorToDisplay(const DeviceID& receiver);
    // The pointer to the centre of the computer's own main display.
    bool moveCursorToMacMainDisplay();
    // The computer's monitor that counts as its main display, also while one
    // of the host's virtual displays is the primary; none without one.
    std::optional<std::uint32_t> physicalMainDisplayID() const;

    // Host stop: every channel, task and table goes.
    void stop();
    // The receiver is gone.
    void receiverRemoved(const DeviceID& receiver);

    // For the model and tests.
    bool hasSender(const DeviceID& receiver) const { return senders_.contains(receiver); }
    bool isBuilding(const DeviceID& receiver) const {
        return generations_.contains(receiver) && !senders_.contains(receiver);
    }
    std::optional<int> recoveryAttempts(const DeviceID& receiver) const;
    bool hasRecoveryTask(const DeviceID& receiver) const {
        return recoveryTasks_.contains(receiver);
    }
    bool hasStabilityTask(const DeviceID& receiver) const {
        return stabilityTasks_.contains(receiver);
    }
    bool hasVisibilityTask(const DeviceID& receiver) const {
        return visibilityTasks_.contains(receiver);
    }
    bool hasReceiverLocalPointerRestore() const { return restoreTask_.has_value(); }
    const std::optional<DeviceID>& capturedCursorReceiverID() const { return capturedReceiver_; }

private:
    CursorChannelController(Services services, HostStatePublisher& publisher, Delegate& delegate);

    bool running() const { return delegate_.isRunning(); }
    const PendingReceiver* record(const DeviceID& receiver) const;
    std::shared_ptr<VideoStreamSession> session(const DeviceID& receiver) const;
    void refuse(const DeviceID& receiver, const std::string& reason);
    void setStatusMessage(std::string text);
    std::string displayName(const DeviceID& receiver) const;
    std::optional<CursorDisplayBounds> usableBounds(std::uint32_t displayID) const;
    double uptimeSeconds() const;

    // Setup.
    void completeUSBCursorTunnel(USBMuxTunnelResult result, const DeviceID& receiver,
                                 const Uuid& generation,
                                 const std::shared_ptr<HostPairingSession>& pairing,
                                 const Bytes& token, const CursorPacketProtector& protector);
    void startCursorSender(std::shared_ptr<CursorPacketSending> sender, const DeviceID& receiver,
                           const Uuid& generation);
    void senderFailed(const DeviceID& receiver, const Uuid& generation, const std::string& reason);
    void checkStability(const DeviceID& receiver, const Uuid& generation);
    void attemptRecovery(const DeviceID& receiver,
                         const std::shared_ptr<HostPairingSession>& pairing, const Bytes& token);

    // Visibility.
    void runCursorVisibilityTask(const DeviceID& receiver,
                                 const std::weak_ptr<VideoStreamSession>& session,
                                 std::uint64_t generation, bool retried);
    void finishVisibilityTask(const DeviceID& receiver,
                              const std::weak_ptr<VideoStreamSession>& session,
                              std::uint64_t generation);
    void cancelVisibilityTask(const DeviceID& receiver);

    // Local input.
    void restoreReceiverLocalPointer();
    void localMotionArrived();

    Services services_;
    HostStatePublisher& publisher_;
    Delegate& delegate_;

    std::map<DeviceID, std::shared_ptr<CursorPacketSending>> senders_;
    std::map<DeviceID, Uuid> generations_;
    ReceiverTaskMap recoveryTasks_;
    ReceiverTaskMap stabilityTasks_;
    std::map<DeviceID, int> recoveryAttempts_;
    // Continuous-clock nanoseconds of the last setup a local move started.
    std::map<DeviceID, std::uint64_t> pointerRecoveryAttemptedAt_;

    std::optional<DeviceID> capturedReceiver_;
    // A visibility task is one hide request, or its one retry 0.12 s later.
    struct VisibilityTask {
        std::uint64_t generation = 0;
        std::optional<TaskHandle> retry;
    };
    std::map<DeviceID, VisibilityTask> visibilityTasks_;
    std::uint64_t lastVisibilityGeneration_ = 0;

    std::optional<TaskHandle> restoreTask_;

    // The local input watch: motion is coalesced (only the newest position
    // of a burst is handled), every other event is handled on its own.
    struct LocalInput;
    std::shared_ptr<LocalInput> localInput_;
};

}  // namespace quorvel
