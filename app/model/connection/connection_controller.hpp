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

#include "app/model/connection/qr_pairing_expectation.hpp"
#include "app/model/connection/remembered_session_roles.hpp"
#include "app/model/connection/trusted_usb_bindings.hpp"
#include "core/pairing/device_identity.hpp"
#include "core/protocol/device_session_preset.hpp"
#include "core/protocol/device_session_roles.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/device_id.hpp"
#include "transport/paths/link_kind.hpp"
#include "transport/paths/network_endpoint.hpp"

namespace quorvel {

class AutomaticReconnectPlanner;
class Clock;
class ControlIngressDrain;
class DeviceClockSeam;
class HostPairingSession;
class HostStatePublisher;
class NetworkConnectionAttempts;
class ProgramAudioSeam;
class QRQuickConnection;
class ReceiverAdmission;
class ReceiverConnector;
class ReceiverPairing;
class ReceiverRecords;
class ReceiverStreamsSeam;
class ReconnectBookkeeping;
class RemoteControlIngressQueue;
class ServiceDiscovery;
class TrustedDeviceRecords;
class TrustedPeerStore;
class USBControlAttempts;
class USBMuxRequesting;
class UserDefaults;
struct ControlEndpoint;
struct ControlMessage;
struct DiscoveredReceiver;
struct HostPublishedState;
struct PairingRoute;
struct PendingReceiver;
struct USBControlConnectionGate;
struct USBMuxDevice;

// The receiver connection road: every way of reaching a receiver (a nearby
// receiver, the automatic planner, a typed address, a USB cable) passes the
// same checks here (host running, policy, prerequisites, receiver limits, one
// attempt at a time), takes a route, opens one control connection through
// the ReceiverConnector and pairs on it; a paired receiver is admitted into a
// device session, and its end is handled here too. It also keeps the
// automatic reconnection of trusted receivers: the planner, the scheduled
// reconnects with their back-off and the USB cool-downs.
//
// Each of these jobs is a part of its own with its own state (the receiver
// records, the control ingress, the pairing, the USB and the network
// attempts, the planner, the admission and the trust records); the
// controller composes them and keeps the checks every attempt passes and the
// receivers' ends.
//
// Invariant: at most one attempt at a time (a resolution, a USB tunnel
// request or a pairing), and at most one automatic target; every end of an
// automatic attempt, silent or not, goes through endAutomaticAttempt(), so
// the target never outlives its attempt.
//
// Main actor only. Callbacks of the connector, the USB client, DNS-SD and the
// pairing sessions hop to the main actor holding this weakly and re-check
// that the host runs and that their attempt is still the current one.
class ConnectionController : public std::enable_shared_from_this<ConnectionController> {
public:
    struct Services {
        MainActor& mainActor;
        const Clock& clock;
        UserDefaults& defaults;
        TrustedPeerStore& trustedPeers;
        // Without it nothing is opened and every attempt fails at once.
        std::shared_ptr<ReceiverConnector> connector;
        // Without it no USB tunnel is requested.
        std::shared_ptr<USBMuxRequesting> usbClient;
        // For the resolution of discovered services; may be null.
        std::shared_ptr<ServiceDiscovery> serviceDiscovery;
        std::uint16_t typedAddressPort = 51349;
    };

    // The later subsystems, each a seam (app/model/seams/).
    struct Seams {
        ReceiverStreamsSeam& streams;
        ProgramAudioSeam& programAudio;
        DeviceClockSeam& deviceClock;
    };

    // What the controller asks of the model and its other controllers.
    // Main actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // The host's identity.
        virtual const std::optional<DeviceIdentity>& identity() const = 0;
        virtual DeviceID hostID() const = 0;

        // The prerequisites of a display session.
        //
        // Refreshes the permissions and tells whether the virtual-display
        // runtime is usable and screen recording is allowed.
        virtual bool displayPrerequisitesMet() = 0;
        // They were not: the permission assistant takes its first step where
        // only screen recording is missing (the runtime being usable), and
        // says whether that is what it did.
        virtual bool startPermissionSetup() = 0;
        virtual void updatePermissionGuidance() = 0;
        // The local network was refused: opens its settings pane, at most
        // once per run.
        virtual void openLocalNetworkSettingsOnce() = 0;

        // Restarts network browsing.
        virtual void refreshDiscovery() = 0;

        // An admitted receiver.
        //
        // A receiver was trusted for the first time.
        virtual void offerAutomaticReconnectPreference(const std::string& peerName) = 0;
        // Starts the admitted receiver's active-connection timer.
        virtual void armActiveConnectionTimeout(const DeviceID& receiver) = 0;
        // The control-message dispatcher: one message of an admitted
        // receiver, in arrival order, with the host uptime of its arrival.
        virtual void handleControlMessage(const ControlMessage& message, const DeviceID& sender,
                                          std::uint64_t receivedAtNanoseconds) = 0;

        // The end of a receiver's session.
        //
        // A receiver's session ends: by a teardown, or by the user's
        // disconnect (then `byUser`). Runs first, before anything of the
        // receiver is taken apart.
        virtual void receiverEnded(const DeviceID& receiver, bool byUser) = 0;
        // Its record is gone (the display rows go right after).
        virtual void receiverRemoved(const DeviceID& receiver) = 0;
        // A torn-down receiver's rows are gone: what recorded work remembers
        // of the arrangement is stale, and the displays left are arranged
        // again at once. Throws what the layout refresh throws.
        virtual void rearrangeAfterCleanup() = 0;
        // Drops the confirmed speaker plan, published and stored: the one
        // naming `receiver`, or whichever there is without one.
        virtual void forgetConfirmedSpeakerPlan(const std::optional<DeviceID>& receiver) = 0;
    };

    static constexpr const char* kHostPairingNamePrefix = "Brelvane Host \u00b7 ";
    static constexpr std::chrono::milliseconds kUSBRouteCooldown{5'000};
    // Longer than a goodbye's grace before its connection closes.
    static constexpr std::chrono::milliseconds kFarewellHold{2'000};
    static constexpr int kUSBRetries = 4;
    static constexpr std::int64_t kFirstUSBRetryDelayMilliseconds = 250;
    static constexpr std::size_t kMaximumPendingForAutomaticReconnect = 5;
    static constexpr const char* kStopReason = "호스트 앱을 종료합니다.";
    static constexpr long long kIngressCapacityPerReceiver = 256;
    // Messages one drain turn dispatches before it lets other main-actor
    // work run.
    static constexpr int kIngressBatch = 16;
    static constexpr const char* kControlFloodReason =
        "보안 제어 이벤트가 안전 처리 한도를 넘어 연결을 종료했습니다.";

    static std::shared_ptr<ConnectionController> create(Services services,
                                                        HostStatePublisher& publisher,
                                                        ReconnectBookkeeping& reconnect,
                                                        Seams seams, Delegate& delegate);
    ~ConnectionController();
    ConnectionController(const ConnectionController&) = delete;
    ConnectionController& operator=(const ConnectionController&) = delete;

    // "Brelvane Host · " and the first four characters of the host id text.
    static std::string hostPairingName(const DeviceID& hostID);

    // Host start and stop. stop() cancels every attempt but the pairing in
    // progress; that one and the receivers are closed by
    // disconnectAllForStop().
    void start();
    void stop();
    // Closes the pairing in progress, tells every admitted receiver that the
    // host stops ("호스트 앱을 종료합니다.") and forgets it; returns how many
    // sessions were closed, for whose connections the stop then pauses.
    int disconnectAllForStop();

    // The QR quick connection this road tells about its attempts; may stay
    // unset (then there is no invitation).
    void attachQRQuickConnection(QRQuickConnection* qr);

    // The connection road.
    // `mayUseCable` false keeps the attempt on the network even when a cable
    // is bound to the receiver. `qrExpectation` is given for a receiver that
    // answered the offered QR invitation.
    void connectReceiver(const DiscoveredReceiver& receiver, bool automatic,
                         std::optional<DeviceSessionRoles> roles = std::nullopt,
                         bool mayUseCable = true,
                         const std::optional<QRPairingExpectation>& qrExpectation = std::nullopt);
    void connectManualAddress(const std::string& typed);
    void connectUSBDevice(const USBMuxDevice& device, DeviceSessionPreset preset);
    void cancelPairing();
    void submitPairingCode();
    bool checkReceiverLimits(DeviceSessionRoles requested);
    bool ensureConnectionPrerequisites(DeviceSessionRoles requested);
    bool isEndpointBusy(const ServiceEndpoint& endpoint) const;

    // Discovery reports and the refresh.
    void receiversChanged();
    void usbDevicesChanged();
    bool canRefreshNearbyReceivers() const;
    void refreshReceivers();
    void connectionPolicyChanged();

    // Automatic reconnection.
    void planAutomaticConnections();
    bool canStartAutomaticReconnect() const;
    // Whether a scheduled reconnect says so in the status, or (after the
    // host's own failure to set the session up) leaves there the reason the
    // session was ended with and goes on from the back-off the admission
    // held.
    enum class ReconnectNotice { announce, keepStatus };
    void scheduleAutomaticReconnect(const DeviceID& receiver,
                                    ReconnectNotice notice = ReconnectNotice::announce);
    void cancelActiveAutomaticReconnectAttempt();
    bool isAutomaticUSBRouteCoolingDown(const DeviceID& receiver);
    std::optional<USBMuxDevice> preferredUSBDevice(const DiscoveredReceiver& receiver);

    // Ends a receiver's session without the user asking for it.
    void cleanupReceiver(const DeviceID& receiver, const std::string& reason, bool notify);
    // The user's disconnect: pauses the receiver's automatic reconnection.
    void disconnectReceiver(const DeviceID& receiver);
    // The receiver's session is being torn down: its record says so (a
    // stopped one stays stopped) while its flows stop. Nothing without a
    // record.
    void markReceiverStopping(const DeviceID& receiver);
    // Those of `among` whose session carries the speaker role alone, ready,
    // with nothing lagging behind.
    std::set<DeviceID> readyAudioOnlyReceivers(const std::set<DeviceID>& among) const;

    // Trust records, only of receivers not connected: forgetting one device
    // (its reconnection state, cool-down and cable bindings with it) or
    // every one. Once none is left, the next first pairing asks again
    // whether to reconnect automatically. A failing store changes nothing.
    void removeTrustedDevice(const DeviceID& receiver);
    void resetAllTrustedDevices();

    // Reloads the published trusted records (after a trust change).
    void reloadTrustedDevices();

    // What the session-mode changes and the role readiness use of the road.
    //
    // Changes the receiver's record in place and republishes the session
    // rows; false without a record.
    bool updatePending(const DeviceID& receiver, const std::function<void(PendingReceiver&)>& edit);
    // Seals and sends a message to a receiver with a paired session; nothing
    // without one.
    void sendToReceiver(const DeviceID& receiver, ControlMessage message);
    // The far end of the receiver's control connection; nothing without a
    // paired session.
    std::optional<ControlEndpoint> remoteEndpoint(const DeviceID& receiver) const;
    void publishDeviceSessionSummaries();
    // Marks the receiver as the automatic target, drops its pending
    // reconnect delay and says over which route it is reached.
    void beginTrustedReconnect(const DeviceID& receiver, const std::string& name,
                               const std::string& routeLabel);
    // A trusted (code-free) USB attempt with its retries.
    void beginTrustedUSBAttempt(const USBMuxDevice& device, DeviceSessionRoles roles);
    // Whether a tunnel request to the device is out or a retry of its chain
    // is due: a new attempt would only replace it.
    bool isUSBAttemptPending(const USBMuxDevice& device) const;
    // The trusted receiver's next network route, noted as tried: the first
    // nearby receiver with its tag not tried since its last admission or the
    // last refresh. A copied tag therefore cannot win every time.
    std::optional<DiscoveredReceiver> takeTrustedNetworkRoute(const DeviceID& receiver);
    // Lets the planner reach the receiver again.
    void allowAutomaticReconnect(const DeviceID& receiver);
    // The typed address at which the host last admitted the receiver, kept
    // while the host runs: the way back to a receiver that discovery does
    // not list.
    struct TypedRoute {
        HostPortEndpoint endpoint;
        LinkKind linkKind = LinkKind::other;
    };
    std::optional<TypedRoute> typedRoute(const DeviceID& receiver) const;
    // A trusted (code-free) attempt at such an address with the roles, with
    // the checks of every other attempt.
    void connectTrustedTypedAddress(const HostPortEndpoint& endpoint, DeviceSessionRoles roles);

    const std::map<DeviceID, PendingReceiver>& pending() const;
    // The messages admitted receivers sent and the main actor has not
    // handled yet; offered on the sessions' queues.
    RemoteControlIngressQueue& ingress();
    bool hasActivePairing() const;
    bool hasActiveResolution() const;
    // A resolution, a cable's tunnel (or its retry) or a pairing.
    bool isAttemptInProgress() const;
    const USBControlConnectionGate& usbGate() const;
    RememberedSessionRoles& rememberedRoles() { return rememberedRoles_; }
    TrustedUSBBindings& usbBindings() { return usbBindings_; }

private:
    // Implements the parts' delegates on the controller.
    class Wiring;

    ConnectionController(Services services, HostStatePublisher& publisher,
                         ReconnectBookkeeping& reconnect, Seams seams, Delegate& delegate);

    const HostPublishedState& state() const;
    void setStatus(std::string text);
    DeviceSessionRoles requestedRoles(std::optional<DeviceSessionRoles> given);
    std::vector<DeviceSessionRoles> pendingRoles() const;
    // A pairing or a resolution began or ended, or the receivers changed.
    void updateQRAvailability();

    // Ends the USB chain, the resolution and the pairing under way, and the
    // code entry with them.
    // `closingPairing` false leaves the pairing in progress to its caller.
    void abandonCurrentAttempt(bool closingPairing = true);
    void connectionClosed(const std::shared_ptr<HostPairingSession>& session,
                          const std::string& reason, const PairingRoute& route);
    void receiverLostFromSpeakerGroup(const DeviceID& receiver);

    Services services_;
    HostStatePublisher& publisher_;
    ReconnectBookkeeping& reconnect_;
    Seams seams_;
    Delegate& delegate_;
    QRQuickConnection* qr_ = nullptr;
    RememberedSessionRoles rememberedRoles_;
    TrustedUSBBindings usbBindings_;

    // The parts, each of one job; built in this order, each after those it
    // calls.
    std::unique_ptr<Wiring> wiring_;
    std::unique_ptr<TrustedDeviceRecords> trust_;
    std::shared_ptr<ReceiverRecords> records_;
    std::shared_ptr<ControlIngressDrain> ingress_;
    std::shared_ptr<ReceiverPairing> pairing_;
    std::shared_ptr<USBControlAttempts> usb_;
    std::shared_ptr<NetworkConnectionAttempts> network_;
    std::shared_ptr<AutomaticReconnectPlanner> planner_;
    std::unique_ptr<ReceiverAdmission> admission_;
};

}  // namespace quorvel
