/*
 * Joins a host and a receiver pairing session over one loopback link and keeps what each reports,
 * so a test can inspect both ends. start() builds the host side, then the receiver side, and
 * routes their callbacks into two SideRecords. Connections and sessions share one manual runner:
 * pumpUntil() makes progress, and advancing the runner lets timeouts pass. The settings and the
 * key override decide whom each side trusts, and the lookups read them when a session asks.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/pairing/device_identity.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/control/control_message_cases.hpp"
#include "transport/pairing/host_pairing_session.hpp"
#include "transport/pairing/receiver_pairing_session.hpp"

namespace quorvel::testing {

enum class Link { tcp, socketPair };

// The result becomes part of a test name, where GoogleTest accepts only letters, digits and
// underscores.
inline const char* linkName(Link link) {
    return link == Link::tcp ? "tcp" : "socketPair";
}

// What one side's session reported.
struct SideRecord {
    // The full history in the order reported, repeats included; last() and count() depend on that.
    std::vector<PairingSessionState> states;
    // Stays empty unless the session paired, and is not cleared when it later terminates.
    std::optional<PairedPeer> peer;
    std::vector<ControlMessage> messages;
    // Filled together with messages, so the same index belongs to the same message.
    std::vector<std::uint64_t> receiveTimes;
    std::optional<std::string> terminated;
    std::vector<double> roundTrips;

    // Searches from the newest state back and gives null if the case was never reported. The
    // pointer leads into states, so it must not be kept while more states can arrive.
    template <class Case>
    const Case* last() const {
        for (auto it = states.rbegin(); it != states.rend(); ++it) {
            if (auto* found = std::get_if<Case>(&it->value)) return found;
        }
        return nullptr;
    }
    template <class Case>
    std::size_t count() const {
        std::size_t n = 0;
        for (const auto& state : states) n += state.is<Case>() ? 1 : 0;
        return n;
    }
    // The newest failure counts even if other states followed it: a side that failed one code and
    // then paired still returns that failure.
    std::optional<std::string> lastFailure() const {
        auto* failed = last<PairingSessionState::Failed>();
        return failed ? std::optional<std::string>(failed->message) : std::nullopt;
    }
};

// A host session and a receiver session on one loopback link, all of whose
// queues are one manual runner: virtual time moves only when the test says,
// while the sockets are real.
class PairingRig {
public:
    // The defaults describe a first pairing over a socket pair with automatic approval. Tests name
    // just the fields they change, and designated initializers must follow the order declared
    // here.
    struct Settings {
        Link link = Link::socketPair;
        bool hostTrustsReceiver = false;
        bool receiverTrustsHost = false;
        bool requiresTrustedResumption = false;
        bool autoApprove = true;
        ControlConnectionTimeouts timeouts = ControlConnectionTimeouts::host();
    };

    explicit PairingRig(Settings settings) : settings_(settings) {}
    // A start() that stopped early leaves a session null, hence the checks. The runner is drained
    // here because the callbacks refer to the records, which are destroyed before the sessions and
    // the runner.
    ~PairingRig() {
        if (hostSession) hostSession->cancel();
        if (receiverSession) receiverSession->cancel();
        runner->runUntilIdle();
    }

    // Builds both sides over the link, or with the given streams (a proxy).
    // A test runs it under ASSERT_NO_FATAL_FAILURE: a link that never opens
    // stops the test with its reason.
    void start(std::shared_ptr<ControlStream> hostStream = nullptr,
               std::shared_ptr<ControlStream> receiverStream = nullptr) {
        std::unique_ptr<LoopbackListener> listener;
        bool hostConnects = false;
        // A given host stream bypasses the link setting, so the receiver's stream must be passed
        // along with it.
        if (!hostStream) {
            if (settings_.link == Link::tcp) {
                listener = std::make_unique<LoopbackListener>(runtime);
                hostStream = makeTcpControlStream(runtime.context(), "127.0.0.1", listener->port());
                hostConnects = true;
            } else {
                std::tie(hostStream, receiverStream) =
                    makeLocalControlStreamPair(runtime.context());
            }
        }
        // The first option is false only when the host itself opens the TCP connection; a socket
        // pair or a given stream counts as connected.
        ControlConnection::Options hostOptions{!hostConnects, false, settings_.timeouts, {}};
        hostConnection = ControlConnection::make(runner, hostStream, hostOptions);
        hostSession = HostPairingSession::make(
            hostConnection, runner, hostID, "Brelvane Host · 1A2B", hostIdentity,
            [this](const DeviceID& id) -> std::optional<Bytes> {
                if (settings_.hostTrustsReceiver && id == receiverID) return trustedReceiverKey();
                return std::nullopt;
            },
            settings_.requiresTrustedResumption);
        // Callbacks are bound before start() so that the first states are recorded too.
        bind(*hostSession, host);
        hostSession->start();
        // Runs what start() queued, so that over TCP the host's connecting is under way before
        // take() waits for it.
        runner->runUntilIdle();
        if (listener) {
            receiverStream = listener->take();
            // A failure returns from start() with receiverSession still null.
            ASSERT_TRUE(receiverStream)
                << "the receiver's side never accepted the host's connection";
        }

        ControlConnection::Options receiverOptions{true, false, settings_.timeouts, {}};
        receiverConnection = ControlConnection::make(runner, receiverStream, receiverOptions);
        receiverSession = ReceiverPairingSession::make(
            receiverConnection, runner, receiverID, "거실 iPad", receiverIdentity, std::nullopt,
            [this](const DeviceID& id) -> std::optional<Bytes> {
                if (settings_.receiverTrustsHost && id == hostID)
                    return hostIdentity.signingPublicKey();
                return std::nullopt;
            });
        bind(*receiverSession, receiver);
        // Replaces the state handler that bind() has just set, so it must come after it; the other
        // callbacks stay. The state is moved into the record last because both checks read it.
        receiverSession->onStateChange = [this](PairingSessionState state) {
            if (auto* shown = std::get_if<PairingSessionState::DisplayingCode>(&state.value)) {
                displayedCode = shown->code;
            }
            if (state.is<PairingSessionState::AwaitingLocalApproval>() && settings_.autoApprove) {
                receiverSession->approveLocalConnection();
            }
            receiver.states.push_back(std::move(state));
        };
        receiverSession->start();
    }

    // The qualified name is needed because this member hides the free function of the same name.
    bool pumpUntil(const std::function<bool()>& done) { return testing::pumpUntil(*runner, done); }
    bool bothPaired() const { return host.peer && receiver.peer; }
    bool bothTerminated() const { return host.terminated && receiver.terminated; }

    // The receiver's code as a user might type it: with a hyphen and a blank.
    std::string typedCode() const {
        auto digits = displayedCode->digits();
        return digits.substr(0, 2) + "-" + digits.substr(2, 1) + " " + digits.substr(3);
    }
    // Adds one to the displayed code and wraps at the upper bound, so the highest code gives 0 and
    // the result is still a valid code.
    std::string wrongCode() const {
        auto value = (displayedCode->value() + 1) % PairingCode::kUpperBound;
        return PairingCode(value).digits();
    }

    Bytes trustedReceiverKey() const {
        return trustedReceiverKeyOverride ? *trustedReceiverKeyOverride
                                          : receiverIdentity.signingPublicKey();
    }

    // Declared before the connections and sessions, so it is destroyed after them; the streams are
    // made on its context.
    IoRuntime runtime{2};
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    DeviceIdentity hostIdentity;
    DeviceIdentity receiverIdentity;
    DeviceID hostID = DeviceID::random();
    DeviceID receiverID = DeviceID::random();
    std::optional<Bytes> trustedReceiverKeyOverride;
    std::optional<PairingCode> displayedCode;

    std::shared_ptr<ControlConnection> hostConnection;
    std::shared_ptr<ControlConnection> receiverConnection;
    std::shared_ptr<HostPairingSession> hostSession;
    std::shared_ptr<ReceiverPairingSession> receiverSession;
    SideRecord host;
    SideRecord receiver;

private:
    // A template because the two session classes are bound through the same callback names. The
    // record is captured by reference and must outlive the callbacks.
    template <class Session>
    void bind(Session& session, SideRecord& record) {
        session.onStateChange = [&record](PairingSessionState state) {
            record.states.push_back(std::move(state));
        };
        session.onPaired = [&record](PairedPeer peer) { record.peer = std::move(peer); };
        session.onSecureMessageWithReceiveTime = [&record](DeviceID, ControlMessage message,
                                                           std::uint64_t at) {
            record.messages.push_back(std::move(message));
            record.receiveTimes.push_back(at);
        };
        session.onTerminated = [&record](std::string reason) { record.terminated = reason; };
        session.onRoundTripMeasurement = [&record](double ms) { record.roundTrips.push_back(ms); };
    }

    Settings settings_;
};

// The grant is random, so compare against the same envelope rather than a second one built alike.
// The sending time follows the sequence: 7 gives 5,000,000,007 ns.
inline RemoteInputEnvelope relativeMove(double dx, double dy, std::uint64_t sequence,
                                        DeviceID display) {
    RemoteInputEnvelope envelope;
    envelope.grantID = Uuid::random();
    envelope.sequence = sequence;
    envelope.displayID = display;
    envelope.event = RemoteInputEvent{RemoteInputEvent::RelativePointerMove{dx, dy}};
    envelope.sentAtNanoseconds = 5'000'000'000ull + sequence;
    return envelope;
}

}  // namespace quorvel::testing
