/*
 * Opens the USB tunnel to a receiver's control port and hands it to pairing, retrying with growing
 * delays while the device is not listening yet. begin() checks the preconditions and starts the
 * connect, tunnelFinished() judges the answer, and retry() leads back to begin(). Two pieces of
 * shared state keep late callbacks from acting: the gate's token identifies one connect, and the
 * chain ID ties together the retries of one request. Paths that stop before pairing takes over
 * report to the delegate, so that an automatic attempt does not stay open.
 */
#include "app/model/connection/usb_control_attempts.hpp"

#include <algorithm>
#include <asio/local/stream_protocol.hpp>
#include <utility>

#include "app/model/connection/receiver_pairing.hpp"
#include "app/model/connection/trusted_receivers.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/reconnect/reconnect_bookkeeping.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/user_error_text.hpp"
#include "core/support/uuid.hpp"
#include "transport/connection/receiver_connector.hpp"
#include "transport/control/control_connection_error.hpp"

namespace quorvel {

namespace {

constexpr const char* kUSBRefusedText = "무선 전용 모드에서는 USB 연결을 사용할 수 없습니다.";
constexpr const char* kUSBWaitingText = "USB 수신기 준비를 기다리는 중입니다.";

// Decides what is worth retrying: only a device rejection with code 3. Another code, another error
// case or another kind of failure ends the chain.
bool isUSBNotListening(const USBMuxFailure& failure) {
    const auto* error = std::get_if<USBMuxError>(&failure);
    return error != nullptr && error->errorCase() == USBMuxErrorCase::deviceRejected &&
           error->code() == 3;
}

}  // namespace

USBControlAttempts::USBControlAttempts(ConnectionController::Services& services,
                                       HostStatePublisher& publisher,
                                       ReconnectBookkeeping& reconnect,
                                       TrustedUSBBindings& bindings, ReceiverPairing& pairing,
                                       Delegate& delegate)
    : services_(services),
      publisher_(publisher),
      reconnect_(reconnect),
      bindings_(bindings),
      pairing_(pairing),
      delegate_(delegate) {}

USBControlAttempts::~USBControlAttempts() {
    retry_.cancel();
}

const HostPublishedState& USBControlAttempts::state() const {
    return publisher_.state();
}

void USBControlAttempts::setStatus(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.setStatusMessage(std::move(text)); });
}

// Leaves an armed retry timer running. When it fires it finds its chain gone and ends its
// automatic attempt through the delegate; cancel() stops the timer as well.
void USBControlAttempts::reset() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    gate_.reset();
    chain_.reset();
}

void USBControlAttempts::cancel() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    retry_.cancel();
    chain_.reset();
    gate_.reset();
}

bool USBControlAttempts::isPending(const USBMuxDevice& device) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (gate_.currentAttempt && gate_.currentAttempt->device == device) return true;
    // Covers the wait between two tries. reset() and cancel() drop the chain without clearing
    // retryDevice_, so the device counts only while a chain exists.
    return chain_ && retryDevice_ == device;
}

// Not const, because an expired entry is erased when it is asked for. A cooldown whose end equals
// the current time is already over.
bool USBControlAttempts::isCoolingDown(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    auto found = cooldownUntil_.find(receiver);
    if (found == cooldownUntil_.end()) return false;
    if (found->second > services_.mainActor.now()) return true;
    cooldownUntil_.erase(found);
    return false;
}

void USBControlAttempts::coolDown(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The actor's clock counts nanoseconds, so the cooldown is converted before it is added. A
    // repeated failure starts the period afresh, and neither reset() nor cancel() shortens it.
    cooldownUntil_[receiver] =
        services_.mainActor.now() +
        static_cast<std::uint64_t>(
            std::chrono::nanoseconds(ConnectionController::kUSBRouteCooldown).count());
}

// Goes from the advertised tag to a trusted ID, then to an attached device bound to that ID. The
// tag only suggests which receiver this is, so the result is a route to try, not proof of
// identity. During a cooldown there is no result, which leaves the caller free to use another
// route.
std::optional<USBMuxDevice> USBControlAttempts::preferredDevice(
    const DiscoveredReceiver& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const auto policy = state().connectionPolicy;
    if (policy != ConnectionPolicy::automatic && policy != ConnectionPolicy::wiredOnly) {
        return std::nullopt;
    }
    const auto trusted = TrustedReceivers::deviceFor(state().trustedDevices, receiver);
    if (!trusted || isCoolingDown(*trusted)) return std::nullopt;
    return bindings_.trustedUSBDevice(*trusted, state().usbDevices);
}

// Main actor only. requiresTrustedResumption also marks the attempt as automatic. The refusals
// before the gate opens pass false to endAutomaticAttempt; true is passed only when an accepted
// connect has failed for good.
void USBControlAttempts::begin(const USBMuxDevice& device, bool requiresTrustedResumption,
                               DeviceSessionRoles roles, int retriesLeft,
                               std::int64_t retryDelayMilliseconds) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const bool automatic = requiresTrustedResumption;
    if (!state().isRunning) return delegate_.endAutomaticAttempt(automatic, false);
    if (!allowsUSB(state().connectionPolicy)) {
        setStatus(kUSBRefusedText);
        return delegate_.endAutomaticAttempt(automatic, false);
    }
    if (!delegate_.ensureConnectionPrerequisites(roles) || !delegate_.checkReceiverLimits(roles)) {
        return delegate_.endAutomaticAttempt(automatic, false);
    }
    if (pairing_.isActive()) {
        setStatus(ReceiverPairing::busyText);
        return delegate_.endAutomaticAttempt(automatic, false);
    }
    // Opened only after all the checks, so a refused request does not disturb the attempt the gate
    // already holds.
    const Uuid token = gate_.begin(device);
    // A new chain when this is its first request; a retry keeps its chain.
    if (retriesLeft == ConnectionController::kUSBRetries || !chain_) chain_ = Uuid::random();
    setStatus(connectingText);
    if (!services_.usbClient) {
        // A missing client takes the same path as a failed connect, so the gate, the status and
        // the cooldown are handled in one place.
        return tunnelFinished(token, device, requiresTrustedResumption, roles, retriesLeft,
                              retryDelayMilliseconds, USBMuxError::unavailable());
    }
    std::weak_ptr<USBControlAttempts> weak = weak_from_this();
    MainActor& mainActor = services_.mainActor;
    services_.usbClient->connect(
        device, USBMuxPorts::control,
        [weak, &mainActor, token, device, requiresTrustedResumption, roles, retriesLeft,
         retryDelayMilliseconds](USBMuxTunnelResult result) {
            // The shared pointer lets the posted lambda own the result and be copied without
            // copying the tunnel. Posting brings the answer back to the main actor, where the gate
            // and the chain may be touched.
            auto shared = std::make_shared<USBMuxTunnelResult>(std::move(result));
            mainActor.post([weak, token, device, requiresTrustedResumption, roles, retriesLeft,
                            retryDelayMilliseconds, shared] {
                auto self = weak.lock();
                if (!self) return;  // the tunnel, if any, closes with `shared`
                self->tunnelFinished(token, device, requiresTrustedResumption, roles, retriesLeft,
                                     retryDelayMilliseconds, std::move(*shared));
            });
        });
}

void USBControlAttempts::tunnelFinished(const Uuid& token, const USBMuxDevice& device,
                                        bool requiresTrustedResumption, DeviceSessionRoles roles,
                                        int retriesLeft, std::int64_t retryDelayMilliseconds,
                                        USBMuxTunnelResult result) {
    const bool automatic = requiresTrustedResumption;
    // Judged against the state now, not the state at begin(): the host may have stopped, the
    // policy changed or the cable been pulled during the connect. Computed ahead of the branches
    // because success and failure both depend on it.
    const bool accepted = gate_.shouldAccept(
        token, device, state().isRunning, allowsUSB(state().connectionPolicy), state().usbDevices);
    if (auto* tunnel = std::get_if<USBMuxTunnel>(&result)) {
        if (!accepted) {
            std::error_code ignored;
            // Nobody will use a tunnel that arrives too late, so it is closed here. The error_code
            // overload keeps a failed close from throwing.
            tunnel->close(ignored);
            return delegate_.endAutomaticAttempt(automatic, false);
        }
        // An open tunnel ends the retries: an error in the steps below is shown and not tried
        // again.
        chain_.reset();
        try {
            if (!services_.connector) {
                // Thrown so that a missing connector shares the catch below with a failed
                // adoption.
                throw ControlConnectionError(ControlConnectionErrorCase::connectionTimedOut);
            }
            auto connection =
                services_.connector->adoptTunnel(std::move(*tunnel), Uuid::random().uuidString());
            // From here pairing owns the connection and, unless it throws, this function does not
            // end the automatic attempt.
            pairing_.begin(
                std::move(connection),
                PairingRoute{PairingRoute::USB{device, requiresTrustedResumption, roles}},
                std::nullopt);
        } catch (const std::exception& error) {
            setStatus(userErrorText(error));
            delegate_.endAutomaticAttempt(automatic, false);
        }
        return;
    }
    const auto& failure = std::get<USBMuxFailure>(result);
    if (!accepted) return delegate_.endAutomaticAttempt(automatic, false);
    // With no retries left, even a device that is not listening falls through to the final failure
    // below.
    if (retriesLeft >= 1 && isUSBNotListening(failure) && chain_) {
        setStatus(kUSBWaitingText);
        return retry(*chain_, device, requiresTrustedResumption, roles, retriesLeft,
                     retryDelayMilliseconds);
    }
    chain_.reset();
    setStatus(userText(failure));
    // Sets USB aside for this receiver for a while, so preferredDevice() does not choose the same
    // failing cable at once. Manual attempts set no cooldown.
    if (automatic && reconnect_.activeAttempt()) coolDown(*reconnect_.activeAttempt());
    delegate_.endAutomaticAttempt(automatic, true);
}

void USBControlAttempts::retry(const Uuid& chain, const USBMuxDevice& device,
                               bool requiresTrustedResumption, DeviceSessionRoles roles,
                               int retriesLeft, std::int64_t delayMilliseconds) {
    std::weak_ptr<USBControlAttempts> weak = weak_from_this();
    // There is one timer, so a wait still pending is dropped before the next one is armed.
    retry_.cancel();
    retryDevice_ = device;
    retry_ = services_.mainActor.postDelayed(
        std::chrono::milliseconds(delayMilliseconds),
        [weak, chain, device, requiresTrustedResumption, roles, retriesLeft, delayMilliseconds] {
            auto self = weak.lock();
            if (!self) return;
            // The wait is over, so isPending() must no longer report the device on account of this
            // retry.
            self->retryDevice_.reset();
            const bool automatic = requiresTrustedResumption;
            const auto& s = self->state();
            const bool listed =
                std::find(s.usbDevices.begin(), s.usbDevices.end(), device) != s.usbDevices.end();
            // A newer chain, a reset gate or a stop made this retry stale; so
            // did the other reasons the next attempt could not start.
            if (self->chain_ != chain || !s.isRunning || !allowsUSB(s.connectionPolicy) ||
                self->pairing_.isActive() || !listed) {
                // Drops the chain only if it is still this retry's own; a newer request's chain
                // must survive a stale timer.
                if (self->chain_ == chain) self->chain_.reset();
                return self->delegate_.endAutomaticAttempt(automatic, false);
            }
            // Doubles the wait up to one second: 300 ms is followed by 600, then 1000, then 1000
            // again. Counting down keeps retriesLeft below the full number, which is how begin()
            // knows to keep the chain.
            self->begin(device, requiresTrustedResumption, roles, retriesLeft - 1,
                        std::min<std::int64_t>(delayMilliseconds * 2, 1'000));
        });
}

}  // namespace quorvel
