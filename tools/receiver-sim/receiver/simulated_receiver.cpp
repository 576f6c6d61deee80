/*
 * Plays the receiver towards several hosts at once. accept() turns an incoming stream into a
 * control connection and a pairing session, both tied to a link that stays in a list until
 * linkEnded() takes it out and keeps its record. Calls that send, request or disconnect walk this
 * list under one mutex and pass the work to each link. The mutex also guards the accepting flag
 * and the ended count, and a condition variable wakes the waiting methods when a link goes. To
 * shut down, call disconnectAll() and then waitUntilAllEnded() while the I/O runtime still runs.
 */
#include "tools/receiver-sim/receiver/simulated_receiver.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/protocol/receiver_discovery_name.hpp"
#include "core/protocol/receiver_hardware_profile.hpp"
#include "core/runtime/clock.hpp"
#include "tools/receiver-sim/audio/simulated_program_audio_receiver.hpp"
#include "tools/receiver-sim/input/receiver_input_session.hpp"
#include "tools/receiver-sim/receiver/simulated_receiver_link.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/discovery/trusted_discovery_identity.hpp"
#include "transport/pairing/receiver_pairing_session.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {

namespace {

// The host part of a control peer's endpoint, for the channels' sender
// checks; a dual-stack listener reports IPv4 peers as mapped addresses.
std::optional<std::string> peerHost(const std::optional<ControlEndpoint>& endpoint) {
    if (!endpoint) return std::nullopt;
    // Other kinds of endpoint have no host to compare; with none given, the cursor channel counts
    // datagrams from every source.
    const auto* hostPort = std::get_if<ControlEndpoint::HostPort>(&endpoint->value);
    if (!hostPort) return std::nullopt;
    std::string host = hostPort->host;
    constexpr std::string_view mapped = "::ffff:";
    // The dot limits this to the dotted form of a mapped address, where cutting the seven
    // characters of the prefix leaves plain IPv4. Written in hexadecimal groups, the address stays
    // as it is.
    if (host.starts_with(mapped) && host.find('.') != std::string::npos) {
        host.erase(0, mapped.size());
    }
    return host;
}

}  // namespace

// The compatibility profile derives the refresh rate, the largest stream dimension and the tier
// from the raw hardware values; the other fields are copied or fixed. Remote input is offered just
// when the profile permits it.
ReceiverCapabilities SimulatedReceiverHardware::capabilities() const {
    const auto profile =
        ReceiverCompatibilityProfile::mobile(operatingSystemMajorVersion, nativeWidth, nativeHeight,
                                             refreshRate, supportsHEVC, physicalMemoryBytes);
    ReceiverCapabilities capabilities;
    capabilities.platform = platform;
    capabilities.nativeWidth = nativeWidth;
    capabilities.nativeHeight = nativeHeight;
    capabilities.maximumRefreshRate = profile.maximumRefreshRate();
    capabilities.maximumStreamPixelDimension = profile.maximumStreamPixelDimension();
    capabilities.compatibilityTier = profile.tier();
    capabilities.supportsHEVC = supportsHEVC;
    capabilities.supportsTouch = true;
    capabilities.roomAcousticMeasurementProtocolVersion = roomAcousticMeasurementProtocolVersion;
    if (profile.permitsRemoteInput) {
        capabilities.remoteInputCapabilities =
            RemoteInputCapabilities::keyboardAndTrackpad | RemoteInputCapabilities::touch;
    }
    return capabilities;
}

std::shared_ptr<SimulatedReceiver> SimulatedReceiver::create(IoRuntime& runtime,
                                                             ReceiverTrustStore& store,
                                                             Options options) {
    return std::shared_ptr<SimulatedReceiver>(
        new SimulatedReceiver(runtime, store, std::move(options)));
}

// The name is normalised from options_, not from the parameter, which has been moved from by then.
// options_ must therefore stay declared before name_.
SimulatedReceiver::SimulatedReceiver(IoRuntime& runtime, ReceiverTrustStore& store, Options options)
    : runtime_(runtime),
      store_(store),
      options_(std::move(options)),
      name_(ReceiverDiscoveryName::normalizedDeviceName(options_.name, "Receiver")),
      clockAnchor_(SystemClock().uptimeNanoseconds()) {}

// Links get a weak pointer to the receiver, so they do not keep it alive; sessions still open at
// this point are cancelled.
SimulatedReceiver::~SimulatedReceiver() {
    for (const auto& link : links_) link->session().cancel();
}

void SimulatedReceiver::say(const std::string& line) const {
    if (onLine) onLine(line);
}

void SimulatedReceiver::accept(std::shared_ptr<ControlStream> stream,
                               std::optional<ControlEndpoint> endpoint, bool overCable) {
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) {
            stream->cancel();
            return;
        }
    }
    // A flood of attempts from one address (or from everywhere) is refused.
    if (endpoint && !admission_.allowsAttempt(*endpoint, std::chrono::system_clock::now())) {
        stream->cancel();
        spdlog::warn("pairing attempt refused by the admission limits");
        return;
    }
    ControlConnection::Options connection;
    connection.streamAlreadyStarted = true;
    connection.timeouts = options_.timeouts;
    connection.pathLog = options_.pathLog;
    // A queue from the options is shared by the connection and the session, and by all hosts.
    // Without one, each accepted stream gets a new queue for its session.
    auto control = options_.queue
                       ? ControlConnection::make(options_.queue, std::move(stream), connection)
                       : ControlConnection::wrap(runtime_, std::move(stream), connection);
    auto queue =
        options_.queue ? options_.queue : runtime_.makeQueue(ReceiverPairingSession::kQueueLabel);
    std::optional<Bytes> expectedHostKeyHash;
    // With a QR invitation, the session is told which host key to expect by its hash; without one,
    // it gets no such restriction.
    if (options_.qrInvitation) expectedHostKeyHash = options_.qrInvitation->hostSigningKeyHash;
    // The link exists before its session, which bind() adds below. If making the session throws,
    // the link has not been listed yet and just goes away.
    auto link =
        std::make_shared<Link>(weak_from_this(), runtime_, queue, peerHost(endpoint), overCable);
    // The session's lookup keeps this plain pointer, so the store has to outlive the sessions.
    // Asking at the time of the call also finds hosts trusted since this connection began.
    ReceiverTrustStore* store = &store_;
    try {
        link->bind(ReceiverPairingSession::make(
            control, queue, store_.deviceID(), name_, store_.identity(), expectedHostKeyHash,
            [store](const DeviceID& host) { return store->trustedHostKey(host); },
            options_.displayedCode));
    } catch (const std::exception& error) {
        spdlog::error(
            spdlog::string_view_t(std::string("cannot pair on this connection: ") + error.what()));
        control->cancel();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Listed before start(): a session that ended at once would otherwise not be found by
        // linkEnded() and would then stay in the list. The lock is released first, because
        // linkEnded() takes the same mutex.
        links_.push_back(link);
    }
    link->session().start();
}

void SimulatedReceiver::sendSecureMessage(ControlMessage message) {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) link->session().sendSecureMessage(message);
}

void SimulatedReceiver::sendInput(RemoteInputEvent event) {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) {
        // The event and the device ID are captured by value, so the closure does not depend on
        // this call's arguments. onDisplay() ties the event to this receiver's ID.
        link->withInput([event, id = deviceID()](ReceiverInputSession& input) {
            input.send(onDisplay(event, id));
        });
    }
}

void SimulatedReceiver::sendInputFault(InputScriptStep::Fault fault) {
    using Fault = InputScriptStep::Fault;
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) {
        link->withInput([fault](ReceiverInputSession& input) {
            // There is no default case, so a compiler can warn when a new fault is added without a
            // call here.
            switch (fault) {
                case Fault::foreignGrant:
                    input.sendUnderForeignGrant({RemoteInputEvent::RelativePointerMove{1, 1}});
                    break;
                case Fault::unissuedAcknowledgement:
                    input.acknowledgeUnissuedGrant();
                    break;
                case Fault::ungrantedAcknowledgement:
                    input.acknowledgeWithoutGrant();
                    break;
                case Fault::otherDisplay:
                    input.requestForAnotherDisplay();
                    break;
                case Fault::beyondDescriptor:
                    input.requestBeyondDescriptor();
                    break;
            }
        });
    }
}

void SimulatedReceiver::replayLastInput() {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) {
        link->withInput([](ReceiverInputSession& input) { input.replayLast(); });
    }
}

void SimulatedReceiver::requestWindowTransfer(WindowTransferDestination destination) {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) {
        link->withInput([destination](ReceiverInputSession& input) {
            input.requestWindowTransfer(destination);
        });
    }
}

void SimulatedReceiver::requestPlaybackState(ProgramAudioPlaybackState state) {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) {
        link->withAudio(
            [state](SimulatedProgramAudioReceiver& audio) { audio.requestPlaybackState(state); });
    }
}

void SimulatedReceiver::requestGroupVolume(double volume) {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) {
        // The volume is passed on as given, with no range check at this level.
        link->withAudio(
            [volume](SimulatedProgramAudioReceiver& audio) { audio.requestGroupVolume(volume); });
    }
}

void SimulatedReceiver::requestSkin(SpeakerSkinStyle skin) {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) {
        link->withAudio([skin](SimulatedProgramAudioReceiver& audio) { audio.requestSkin(skin); });
    }
}

void SimulatedReceiver::startSignalledMoves() {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) link->startSignalledMoves();
}

void SimulatedReceiver::disconnectAll(std::string reason) {
    std::lock_guard lock(mutex_);
    // Set under the lock that accept() checks it with, and nothing here sets it back. The links
    // stay listed until they report their end, which waitUntilAllEnded() waits for.
    accepting_ = false;
    for (const auto& link : links_) link->session().disconnect(reason);
}

bool SimulatedReceiver::waitUntilAllEnded(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    // True at once when no link is left, false when the time runs out first. Waiting releases the
    // mutex, without which linkEnded() could not empty the list.
    return changed_.wait_for(lock, bound, [this] { return links_.empty(); });
}

void SimulatedReceiver::waitUntilDone(const std::function<bool()>& stop, bool once) {
    std::unique_lock lock(mutex_);
    // `stop` may read a flag a signal handler sets, which cannot notify.
    while (!(once && endedCount_ > 0) && !stop()) {
        // A wake-up without cause does no harm, since the loop tests both conditions again. `stop`
        // is called with the mutex held, so it must not call back into the receiver's locking
        // methods.
        changed_.wait_for(lock, std::chrono::milliseconds(200));
    }
}

void SimulatedReceiver::linkEnded(const std::shared_ptr<Link>& link) {
    // Keeps the link alive past the erase, so that it is not destroyed while the mutex is held.
    std::shared_ptr<Link> ended;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find(links_.begin(), links_.end(), link);
        // A second report for the same link finds nothing and returns, so a link is recorded and
        // counted once.
        if (found == links_.end()) return;
        ended = *found;
        links_.erase(found);
        endedRecords_.push_back(ended->record());
        ++endedCount_;
    }
    changed_.notify_all();
}

ReceiverDescriptor SimulatedReceiver::descriptor() const {
    ReceiverDescriptor descriptor;
    descriptor.id = store_.deviceID();
    descriptor.name = name_;
    descriptor.capabilities = options_.hardware.capabilities();
    return descriptor;
}

Bytes SimulatedReceiver::trustedDiscoveryTag() const {
    // When no tag can be made the result is empty bytes, not an exception.
    return TrustedDiscoveryIdentity::tag(store_.deviceID().rawValue,
                                         store_.identity().signingPublicKey())
        .value_or(Bytes{});
}

std::optional<QRPairingAdvertisement> SimulatedReceiver::qrAdvertisement() const {
    if (!options_.qrInvitation) return std::nullopt;
    try {
        return options_.qrInvitation->makeAdvertisement(store_.deviceID(),
                                                        store_.identity().signingPublicKey(),
                                                        std::chrono::system_clock::now());
    } catch (const QRPairingInvitationError& error) {
        // A failure is logged and treated like a missing invitation, so the receiver can still be
        // advertised.
        spdlog::warn(
            spdlog::string_view_t(std::string("cannot answer the QR invitation: ") + error.what()));
        return std::nullopt;
    }
}

std::vector<SimulatedReceiver::HostRecord> SimulatedReceiver::hosts() const {
    std::lock_guard lock(mutex_);
    // Ended links come first, then the live ones. There is one record per link, so a host that
    // connected twice appears twice.
    auto records = endedRecords_;
    for (const auto& link : links_) records.push_back(link->record());
    return records;
}

}  // namespace quorvel
