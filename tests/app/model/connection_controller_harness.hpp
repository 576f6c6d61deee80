#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/connection/connection_controller.hpp"
#include "app/model/reconnect/reconnect_bookkeeping.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/discovery/in_process_service_discovery.hpp"
#include "hostkit/secrets/in_memory_secret_store.hpp"
#include "hostkit/secrets/trusted_peer_store.hpp"
#include "hostkit/usb/usbmux_requesting.hpp"
#include "tests/app/model/connection_fakes.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "tests/transport/control/stream_traffic.hpp"
#include "transport/connection/receiver_connector.hpp"
#include "transport/control/socket_control_stream.hpp"
#include "transport/discovery/trusted_discovery_identity.hpp"
#include "transport/pairing/receiver_pairing_session.hpp"

namespace quorvel::testing {

// One simulated receiver app: its identity, whether it still trusts the host
// (then it resumes without a code) and what its sessions saw.
struct SimulatedReceiverApp {
    DeviceID id = DeviceID::random();
    std::string name;
    DeviceIdentity identity;
    std::optional<Bytes> trustedHostKey;

    std::vector<std::shared_ptr<ReceiverPairingSession>> sessions;
    std::vector<ControlMessage> messages;
    std::optional<PairingCode> displayedCode;
    std::vector<std::string> terminations;

    std::optional<Bytes> discoveryTag() const {
        return TrustedDiscoveryIdentity::tag(id.rawValue, identity.signingPublicKey());
    }
    bool sawBeginDeviceSession() const {
        for (const auto& message : messages) {
            if (message.kind() == ControlMessage::Kind::beginDeviceSession) return true;
        }
        return false;
    }
    // The reasons of the disconnect messages the host sent, in order.
    std::vector<std::string> disconnectReasons() const {
        std::vector<std::string> reasons;
        for (const auto& message : messages) {
            if (const auto* said = message.getIf<ControlMessage::Kind::disconnect>()) {
                reasons.push_back(said->reason);
            }
        }
        return reasons;
    }
    // The roles of every device session the host asked for, in order.
    std::vector<DeviceSessionRoles> requestedRoles() const {
        std::vector<DeviceSessionRoles> roles;
        for (const auto& message : messages) {
            if (const auto* begin = message.getIf<ControlMessage::Kind::beginDeviceSession>()) {
                roles.push_back(begin->payload.roles);
            }
        }
        return roles;
    }

    // Runs a receiver pairing session on the far end of a stream.
    void attach(std::shared_ptr<ControlStream> stream, std::shared_ptr<ManualTaskRunner> queue,
                ControlConnectionTimeouts timeouts = ControlConnectionTimeouts::host()) {
        ControlConnection::Options options;
        options.streamAlreadyStarted = true;
        options.timeouts = timeouts;
        auto connection = ControlConnection::make(queue, std::move(stream), options);
        const std::optional<Bytes> hostKey = trustedHostKey;
        auto session = ReceiverPairingSession::make(
            connection, queue, id, name, identity, std::nullopt,
            [hostKey](const DeviceID&) -> TrustedSigningKeyLookup { return hostKey; });
        std::weak_ptr<ReceiverPairingSession> weak = session;
        session->onStateChange = [this, weak](PairingSessionState state) {
            if (auto* shown = std::get_if<PairingSessionState::DisplayingCode>(&state.value)) {
                displayedCode = shown->code;
            }
            if (state.is<PairingSessionState::AwaitingLocalApproval>()) {
                if (auto session = weak.lock()) session->approveLocalConnection();
            }
        };
        session->onSecureMessageWithReceiveTime = [this](DeviceID, ControlMessage message,
                                                         std::uint64_t) {
            messages.push_back(std::move(message));
        };
        session->onTerminated = [this](std::string reason) {
            terminations.push_back(std::move(reason));
        };
        sessions.push_back(session);
        session->start();
    }
};

// A stream whose connecting ends as the test says: failed, or waiting with
// an error (a refused local network waits with EPERM).
class EndingControlStream final : public ControlStream {
public:
    EndingControlStream(ControlStreamState ending, std::error_code error)
        : ending_(ending), error_(error) {}
    void setStateHandler(StateHandler handler) override { handler_ = std::move(handler); }
    void start() override {
        if (handler_) handler_(ControlStreamState::preparing, {});
        if (handler_) handler_(ending_, error_);
    }
    void receive(std::size_t, ReceiveHandler handler) override {
        handler({}, false, std::make_error_code(std::errc::operation_canceled));
    }
    void write(Bytes, WriteHandler handler) override {
        handler(std::make_error_code(std::errc::operation_canceled));
    }
    void cancel() override {
        if (cancelled_) return;
        cancelled_ = true;
        if (handler_) handler_(ControlStreamState::cancelled, {});
    }
    std::optional<ControlEndpoint> remoteEndpoint() const override { return std::nullopt; }

private:
    ControlStreamState ending_;
    std::error_code error_;
    StateHandler handler_;
    bool cancelled_ = false;
};

// A stream that says its far end is `remote`, as a TCP stream to a network
// receiver would; everything else is the inner stream's.
class AddressedControlStream final : public ControlStream {
public:
    AddressedControlStream(std::shared_ptr<ControlStream> inner, ControlEndpoint remote)
        : inner_(std::move(inner)), remote_(std::move(remote)) {}
    void setStateHandler(StateHandler handler) override {
        inner_->setStateHandler(std::move(handler));
    }
    void start() override { inner_->start(); }
    void receive(std::size_t maximum, ReceiveHandler handler) override {
        inner_->receive(maximum, std::move(handler));
    }
    void receiveInto(std::span<std::uint8_t> buffer, ReceiveIntoHandler handler) override {
        inner_->receiveInto(buffer, std::move(handler));
    }
    void write(Bytes bytes, WriteHandler handler) override {
        inner_->write(std::move(bytes), std::move(handler));
    }
    void writeFrom(ByteView bytes, WriteHandler handler) override {
        inner_->writeFrom(bytes, std::move(handler));
    }
    void cancel() override { inner_->cancel(); }
    bool completeOn(TaskRunner& queue) override { return inner_->completeOn(queue); }
    std::optional<ControlEndpoint> remoteEndpoint() const override { return remote_; }

private:
    std::shared_ptr<ControlStream> inner_;
    ControlEndpoint remote_;
};

// Hands out socket pairs: the host end as the road's control connection, the
// far end to the receiver app the test chose (none: a receiver that never
// answers).
class SocketPairConnector final : public ReceiverConnector {
public:
    SocketPairConnector(IoRuntime& runtime, std::shared_ptr<ManualTaskRunner> queue)
        : runtime_(runtime), queue_(std::move(queue)) {}

    std::shared_ptr<ControlConnection> open(const ControlConnectionRequest& request) override {
        requests.push_back(request);
        if (endNextWith) {
            auto [state, error] = *endNextWith;
            endNextWith.reset();
            ControlConnection::Options options;
            options.timeouts = timeouts;
            return ControlConnection::make(
                queue_, std::make_shared<EndingControlStream>(state, error), options);
        }
        return pair();
    }
    std::shared_ptr<ControlConnection> adoptTunnel(USBMuxTunnel tunnel,
                                                   const std::string&) override {
        ++tunnels;
        ControlConnection::Options options;
        options.streamAlreadyStarted = true;
        options.timeouts = timeouts;
        return ControlConnection::make(queue_, adoptLocalControlStream(std::move(tunnel), "usb"),
                                       options);
    }
    std::shared_ptr<TaskRunner> makePairingQueue(const ControlConnection&) override {
        return queue_;
    }

    std::vector<ControlConnectionRequest> requests;
    int tunnels = 0;
    SimulatedReceiverApp* answering = nullptr;
    // Connections over loopback TCP instead of a socket pair, so that the
    // host knows the receiver's address (its speaker channel is sent there).
    bool overLoopback = false;
    // The next connection opened ends while connecting, so.
    std::optional<std::pair<ControlStreamState, std::error_code>> endNextWith;
    // What the host end says its far end is (a socket pair's own words
    // unless a test that streams video needs a network address).
    std::optional<ControlEndpoint> farEndpoint;
    // Both ends of every connection use these; a test that moves virtual
    // time far without pumping the sockets turns the idle limits off.
    ControlConnectionTimeouts timeouts = ControlConnectionTimeouts::host();
    // What the socket pairs' ends have written and read.
    const StreamTraffic& traffic() const { return traffic_; }

    // A socket pair whose far end the receiver app runs, as a USB tunnel
    // hands it to the host. `rawFarEnd`, when given, gets a descriptor of the
    // far end of its own, for bytes the app would never send.
    USBMuxTunnel tunnelTo(SimulatedReceiverApp& app, int* rawFarEnd = nullptr) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        if (rawFarEnd != nullptr) *rawFarEnd = ::dup(fds[1]);
        USBMuxTunnel far(runtime_.context());
        far.assign(asio::local::stream_protocol(), fds[1]);
        app.attach(adoptLocalControlStream(std::move(far), "usb-far"), queue_, timeouts);
        USBMuxTunnel near(runtime_.context());
        near.assign(asio::local::stream_protocol(), fds[0]);
        return near;
    }

private:
    std::shared_ptr<ControlConnection> pair() {
        auto [bareHost, bareFar] =
            overLoopback ? loopbackPair() : makeLocalControlStreamPair(runtime_.context());
        auto [host, far] = traffic_.watch(bareHost, bareFar);
        if (answering != nullptr) {
            answering->attach(far, queue_, timeouts);
        } else {
            farEnds_.push_back(far);
        }
        ControlConnection::Options options;
        options.streamAlreadyStarted = true;
        options.timeouts = timeouts;
        if (farEndpoint) host = std::make_shared<AddressedControlStream>(host, *farEndpoint);
        return ControlConnection::make(queue_, host, options);
    }

    // Both ends of a TCP connection on 127.0.0.1: the host's end has an
    // address, as a receiver on the network has.
    std::pair<std::shared_ptr<ControlStream>, std::shared_ptr<ControlStream>> loopbackPair() {
        asio::ip::tcp::acceptor acceptor(runtime_.context(),
                                         {asio::ip::make_address("127.0.0.1"), 0});
        asio::ip::tcp::socket dialer(runtime_.context());
        asio::ip::tcp::socket accepted(runtime_.context());
        dialer.connect(acceptor.local_endpoint());
        acceptor.accept(accepted);
        return {adoptTcpControlStream(std::move(dialer)),
                adoptTcpControlStream(std::move(accepted))};
    }

    IoRuntime& runtime_;
    std::shared_ptr<ManualTaskRunner> queue_;
    std::vector<std::shared_ptr<ControlStream>> farEnds_;
    StreamTraffic traffic_;
};

// A USB multiplexing client whose answers the test gives, one request at a
// time, from the test's thread.
class ScriptedUSBClient final : public USBMuxRequesting {
public:
    struct Request {
        USBMuxDevice device;
        std::uint16_t port = 0;
        std::function<void(USBMuxTunnelResult)> completion;
    };
    void listDevices(std::function<void(USBMuxDeviceListResult)> completion) override {
        completion(std::vector<USBMuxDevice>{});
    }
    void connect(const USBMuxDevice& device, std::uint16_t port,
                 std::function<void(USBMuxTunnelResult)> completion) override {
        requests.push_back(Request{device, port, std::move(completion)});
    }
    // Answers the oldest open request.
    void answer(USBMuxTunnelResult result) {
        ASSERT_FALSE(requests.empty());
        auto request = std::move(requests.front());
        requests.erase(requests.begin());
        ++answered;
        request.completion(std::move(result));
    }
    std::vector<Request> requests;
    int answered = 0;
};

// No receiver streams, as without the video orchestration (the null seam is
// final); the test hears when a receiver's streams are ended.
class ObservedStreamsSeam final : public ReceiverStreamsSeam {
public:
    std::function<void(const DeviceID&)> onEndStreams;
    // Receivers the test says still stream.
    std::set<DeviceID> streaming;

    bool hasStreamSession(const DeviceID& receiver) const override {
        return streaming.contains(receiver);
    }
    void endStreams(const DeviceID& receiver) override {
        if (onEndStreams) onEndStreams(receiver);
        streaming.erase(receiver);
    }
    bool isStreamCleanupInProgress(const DeviceID& r) const override {
        return null_.isStreamCleanupInProgress(r);
    }
    bool receiverDescriptorChangesStream(const DeviceID& r,
                                         const ReceiverDescriptor& d) const override {
        return null_.receiverDescriptorChangesStream(r, d);
    }
    void startNetworkVideoStream(const DeviceID&) override {}
    bool hasStreamReconfiguration(const DeviceID&) const override { return false; }
    std::optional<Uuid> streamConfigurationID(const DeviceID&) const override { return {}; }
    void handleStreamConfigurationReady(const DeviceID&, const Uuid&) override {}
    void requestKeyFrame(const DeviceID&) override {}
    std::optional<std::string> adaptStream(const DeviceID& r, const ReceiverStatistics& s,
                                           std::uint64_t at) override {
        return null_.adaptStream(r, s, at);
    }

private:
    NullReceiverStreamsSeam null_;
};

// The controller on virtual time with in-memory stores, a running host and a
// usable host identity.
struct ConnectionHarness {
    IoRuntime runtime{2};
    std::shared_ptr<ManualTaskRunner> mainActor = std::make_shared<ManualTaskRunner>();
    // The queue of the connections and pairing sessions: the main actor's
    // runner unless a test keeps the two apart.
    std::shared_ptr<ManualTaskRunner> connectionQueue;
    ManualClock clock;
    InMemoryUserDefaults defaults;
    InMemorySecretStore secrets;
    TrustedPeerStore trustedPeers{secrets};
    HostStatePublisher publisher{*mainActor};
    ReconnectBookkeeping reconnect{*mainActor, publisher};
    ObservedStreamsSeam streams;
    NullProgramAudioSeam programAudio;
    NullDeviceClockSeam deviceClock;
    std::shared_ptr<SocketPairConnector> connector =
        std::make_shared<SocketPairConnector>(runtime, connectionQueue);
    std::shared_ptr<ScriptedUSBClient> usb = std::make_shared<ScriptedUSBClient>();
    std::shared_ptr<InProcessServiceDiscovery> discovery =
        std::make_shared<InProcessServiceDiscovery>();
    std::optional<DeviceIdentity> identity = DeviceIdentity();
    DeviceID hostID = DeviceID::random();
    bool prerequisitesMet = true;
    int refreshes = 0;
    std::vector<std::string> offeredPreferences;
    std::vector<std::string> statuses;
    std::function<void(const DeviceID&, bool)> onReceiverEnded;
    std::function<void(const DeviceID&)> onReceiverRemoved;
    std::function<void()> onRearrangeAfterCleanup;
    std::function<void(const ControlMessage&, const DeviceID&, std::uint64_t)> onControlMessage;

    // Answers from the fields above and records into them.
    class Delegate final : public FakeConnectionDelegate {
    public:
        explicit Delegate(ConnectionHarness& h) : h_(h) {}
        const std::optional<DeviceIdentity>& identity() const override { return h_.identity; }
        DeviceID hostID() const override { return h_.hostID; }
        bool displayPrerequisitesMet() override { return h_.prerequisitesMet; }
        void refreshDiscovery() override { ++h_.refreshes; }
        void offerAutomaticReconnectPreference(const std::string& name) override {
            h_.offeredPreferences.push_back(name);
        }
        void receiverEnded(const DeviceID& receiver, bool byUser) override {
            if (h_.onReceiverEnded) h_.onReceiverEnded(receiver, byUser);
        }
        void receiverRemoved(const DeviceID& receiver) override {
            if (h_.onReceiverRemoved) h_.onReceiverRemoved(receiver);
        }
        void rearrangeAfterCleanup() override {
            if (h_.onRearrangeAfterCleanup) h_.onRearrangeAfterCleanup();
        }
        void handleControlMessage(const ControlMessage& message, const DeviceID& sender,
                                  std::uint64_t receivedAt) override {
            if (h_.onControlMessage) h_.onControlMessage(message, sender, receivedAt);
        }

    private:
        ConnectionHarness& h_;
    };
    Delegate delegate{*this};
    std::shared_ptr<ConnectionController> controller;

    explicit ConnectionHarness(std::shared_ptr<ManualTaskRunner> connections = nullptr)
        : connectionQueue(connections ? std::move(connections) : mainActor) {
        publisher.publish([](HostPublishedState& s) {
            s.isRunning = true;
            s.connectionPolicy = ConnectionPolicy::automatic;
            s.automaticReconnectEnabled = true;
            s.automaticReconnectWindow = TrustedReconnectWindow::untilRevoked;
            s.newDeviceSessionPreset = DeviceSessionPreset::displayOnly;
        });
        controller = ConnectionController::create(
            ConnectionController::Services{*mainActor, clock, defaults, trustedPeers, connector,
                                           usb, discovery},
            publisher, reconnect, ConnectionController::Seams{streams, programAudio, deviceClock},
            delegate);
        subscription = publisher.changes().subscribe([this] {
            const auto& text = publisher.state().statusMessage;
            if (statuses.empty() || statuses.back() != text) statuses.push_back(text);
        });
    }
    ~ConnectionHarness() {
        controller.reset();
        mainActor->runUntilIdle();
        if (connectionQueue != mainActor) connectionQueue->runUntilIdle();
    }

    const HostPublishedState& state() const { return publisher.state(); }
    const std::string& status() const { return publisher.state().statusMessage; }
    void set(const std::function<void(HostPublishedState&)>& change) { publisher.publish(change); }

    // The receiver is trusted by the host and trusts it back.
    void trust(SimulatedReceiverApp& app, std::chrono::system_clock::time_point verifiedAt) {
        trustedPeers.verify(app.id, app.name, app.identity.signingPublicKey(), verifiedAt);
        app.trustedHostKey = identity->signingPublicKey();
        controller->reloadTrustedDevices();
    }

    DiscoveredReceiver nearby(const SimulatedReceiverApp& app, LinkKind link = LinkKind::wifi) {
        DiscoveredReceiver receiver;
        receiver.endpoint = ServiceEndpoint{app.name, "_quorvel._tcp", "local.", {}};
        receiver.displayName = app.name;
        receiver.linkKind = link;
        receiver.trustedDiscoveryTag = app.discoveryTag();
        return receiver;
    }

    // A trusted receiver bound to `cable` and listed nearby too: the planner
    // begins its automatic attempt over the cable.
    void planOverCable(SimulatedReceiverApp& app, const USBMuxDevice& cable) {
        trust(app, clock.wallNow());
        controller->usbBindings().bind(cable, app.id);
        set([&](HostPublishedState& s) {
            s.usbDevices = {cable};
            s.discoveredReceivers = {nearby(app)};
        });
        controller->planAutomaticConnections();
    }

    bool pumpUntil(const std::function<bool()>& done,
                   std::chrono::seconds bound = std::chrono::seconds(60)) {
        return testing::pumpUntil(*mainActor, done, bound);
    }

    ChangeSignal::Subscription subscription;
};

}  // namespace quorvel::testing
