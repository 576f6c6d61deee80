/*
 * Reconnects trusted receivers without the user, one attempt at a time.
 * scheduleAutomaticReconnect() sets a back-off delay for a receiver, and its end runs
 * planAutomaticConnections(), which hands the first candidate with a usable route to the USB or
 * network attempts. The receiver being dialled is marked active in the shared reconnect
 * bookkeeping, and while that mark stands no other attempt starts, so each path that ends an
 * attempt has to clear it. Settings, trust and discovered routes are read from the published state
 * at each turn; the tried and typed routes are kept here.
 */
#include "app/model/connection/automatic_reconnect_planner.hpp"

#include <algorithm>
#include <utility>

#include "app/model/connection/network_connection_attempts.hpp"
#include "app/model/connection/receiver_limits.hpp"
#include "app/model/connection/receiver_pairing.hpp"
#include "app/model/connection/receiver_records.hpp"
#include "app/model/connection/usb_control_attempts.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/reconnect/reconnect_bookkeeping.hpp"
#include "app/model/seams/receiver_streams_seam.hpp"
#include "core/pairing/device_identity.hpp"
#include "core/pairing/trusted_reconnect_backoff.hpp"
#include "core/protocol/device_session_policies.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

AutomaticReconnectPlanner::AutomaticReconnectPlanner(
    ConnectionController::Services& services, HostStatePublisher& publisher,
    ReconnectBookkeeping& reconnect, ReceiverStreamsSeam& streams,
    RememberedSessionRoles& rememberedRoles, TrustedUSBBindings& bindings,
    const ReceiverRecords& records, const ReceiverPairing& pairing,
    NetworkConnectionAttempts& network, USBControlAttempts& usb,
    ConnectionController::Delegate& host)
    : services_(services),
      publisher_(publisher),
      reconnect_(reconnect),
      streams_(streams),
      rememberedRoles_(rememberedRoles),
      bindings_(bindings),
      records_(records),
      pairing_(pairing),
      network_(network),
      usb_(usb),
      host_(host) {}

const HostPublishedState& AutomaticReconnectPlanner::state() const {
    return publisher_.state();
}

void AutomaticReconnectPlanner::setStatus(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.setStatusMessage(std::move(text)); });
}

// Closes the active attempt and, if asked, schedules the same receiver again. A connection that
// was not automatic leaves the mark alone, as it may belong to another receiver's attempt.
void AutomaticReconnectPlanner::endAutomaticAttempt(bool automatic, bool reschedule) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!automatic) return;
    const auto target = reconnect_.activeAttempt();
    if (!target) return;
    // The mark is cleared here and not left to the scheduling, because without reschedule nothing
    // else in this method would do it.
    reconnect_.setActiveAttempt(std::nullopt);
    if (reschedule) {
        scheduleAutomaticReconnect(*target, ConnectionController::ReconnectNotice::announce);
    }
}

// Gives the receiver a fresh start: no running delay, no counted attempts, no suppression. Its
// tried and typed routes are left alone; forgetRoutes() drops those.
void AutomaticReconnectPlanner::resetAutomaticReconnectState(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    reconnect_.reconnectDelays().cancel(receiver);
    reconnect_.forgetAttempts(receiver);
    if (state().automaticReconnectSuppressed.contains(receiver)) {
        publisher_.publish(
            [&](HostPublishedState& s) { s.automaticReconnectSuppressed.erase(receiver); });
    }
    // Only this receiver's own mark is cleared. An attempt running for another receiver goes on.
    if (reconnect_.activeAttempt() == receiver) reconnect_.setActiveAttempt(std::nullopt);
}

void AutomaticReconnectPlanner::resetAll() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    reconnect_.reconnectDelays().cancelAll();
    reconnect_.forgetAllAttempts();
    reconnect_.setActiveAttempt(std::nullopt);
    publisher_.publish([](HostPublishedState& s) { s.automaticReconnectSuppressed.clear(); });
}

// Does the bookkeeping and the status text only; the caller opens the connection right after. The
// mark must be set first, so that a planner turn during the opening finds an attempt active and
// stops.
void AutomaticReconnectPlanner::beginTrustedReconnect(const DeviceID& receiver,
                                                      const std::string& name,
                                                      const std::string& routeLabel) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    reconnect_.setActiveAttempt(receiver);
    reconnect_.reconnectDelays().cancel(receiver);
    setStatus(name + "과 " + routeLabel + "에서 저장된 신뢰 키로 자동 재연결합니다.");
}

// The conditions that hold for all receivers alike. Whether a particular receiver may be dialled
// is decided in planAutomaticConnections().
bool AutomaticReconnectPlanner::canStartAutomaticReconnect() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const HostPublishedState& s = state();
    if (!s.automaticReconnectEnabled || !s.isRunning) return false;
    if (!host_.identity()) return false;
    if (pairing_.isActive() || network_.isResolving()) return false;
    if (reconnect_.activeAttempt()) return false;
    const auto limit = ReceiverLimits::primaryRemoteDeviceLimit(s.multiReceiverBetaEnabled);
    std::int64_t media = 0;
    bool calibration = false;
    for (const auto& row : s.connectedDeviceSessions) {
        // A row with both display and audio counts once, as the limit is on devices and not on
        // roles.
        if (row.activeRoles.contains(DeviceSessionRoles::display) ||
            row.activeRoles.contains(DeviceSessionRoles::audio)) {
            ++media;
        }
        if (row.activeRoles == DeviceSessionRoles::calibrationSensor) calibration = true;
    }
    // Input controllers are never admitted, so their limit (none) is always
    // reached: the capacity is used up once both other kinds are.
    if (media >= limit && calibration) return false;
    return records_.all().size() < ConnectionController::kMaximumPendingForAutomaticReconnect;
}

// Starts at most one attempt per call. It collects the receivers that may be dialled, tries them
// all over USB where the policy allows it, and goes on to the network only if no USB attempt
// began. Within each pass the order of the trusted devices decides.
void AutomaticReconnectPlanner::planAutomaticConnections() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!canStartAutomaticReconnect()) return;
    const HostPublishedState& s = state();
    const auto now = services_.clock.wallNow();
    const auto busy = records_.busyReceivers();
    std::vector<DeviceID> candidates;
    for (const auto& record : s.trustedDevices) {
        if (!permitsReconnect(s.automaticReconnectWindow, record, now)) continue;
        const DeviceID& id = record.deviceID;
        if (busy.contains(id) || s.automaticReconnectSuppressed.contains(id)) continue;
        // A receiver whose session mode changes is reconnected by that change.
        if (s.sessionModeChangeReceiverIDs.contains(id)) continue;
        if (streams_.hasStreamSession(id) || streams_.isStreamCleanupInProgress(id)) {
            continue;
        }
        // Its back-off runs: the delay's end tries it again. A receiver
        // still listed after its session ended would otherwise be dialled at
        // once by any turn of the planner, as fast as it answers.
        if (reconnect_.reconnectDelays().contains(id)) continue;
        candidates.push_back(id);
    }
    // Taken once for both passes, which is enough because the method returns as soon as it has
    // started a connection.
    const auto existing = records_.roles();
    auto admits = [&](DeviceSessionRoles roles) {
        return DeviceSessionAdmissionPolicy::decide(
                   existing, roles,
                   ReceiverLimits::primaryRemoteDeviceLimit(s.multiReceiverBetaEnabled))
            .isAdmitted();
    };
    const ConnectionPolicy policy = s.connectionPolicy;
    if (allowsUSB(policy)) {
        for (const auto& id : candidates) {
            // Uses the roles remembered for the receiver, with the current preset passed along for
            // one that has none. The same roles go to usb_.begin() below, so what was admitted is
            // what is requested.
            if (!admits(rememberedRoles_.roles(id, s.newDeviceSessionPreset))) continue;
            // A receiver cooling down on USB is left to the network pass, but only if it is
            // visible there. Unseen on the network, or under the USB-only policy, it has no other
            // way back and USB is tried despite the cool-down.
            if (policy != ConnectionPolicy::usbOnly) {
                const bool visible = std::any_of(
                    s.discoveredReceivers.begin(), s.discoveredReceivers.end(),
                    [&](const DiscoveredReceiver& receiver) {
                        return TrustedReceivers::deviceFor(s.trustedDevices, receiver) == id;
                    });
                if (visible && usb_.isCoolingDown(id)) continue;
            }
            const auto device = bindings_.trustedUSBDevice(id, s.usbDevices);
            if (!device) continue;
            beginTrustedReconnect(id, TrustedReceivers::name(s.trustedDevices, id),
                                  std::string(title(LinkKind::usb)));
            usb_.begin(*device, true, rememberedRoles_.roles(id, s.newDeviceSessionPreset),
                       ConnectionController::kUSBRetries,
                       ConnectionController::kFirstUSBRetryDelayMilliseconds);
            // The remaining candidates wait for a later turn, since only one attempt may be
            // active.
            return;
        }
    }
    if (policy == ConnectionPolicy::usbOnly) return;
    for (const auto& id : candidates) {
        if (!admits(rememberedRoles_.roles(id, s.newDeviceSessionPreset))) continue;
        // Asked for only after admission, because the call records the route as tried. Taking one
        // without dialling it would skip a route.
        const auto receiver = takeTrustedNetworkRoute(id);
        if (!receiver) continue;
        beginTrustedReconnect(id, receiver->displayName, std::string(title(receiver->linkKind)));
        const DiscoveredReceiver chosen = *receiver;
        network_.connectReceiver(chosen, true, std::nullopt, true, std::nullopt);
        return;
    }
}

// Ends the receiver's active mark in every case, then starts a back-off delay if reconnecting is
// still permitted. Calling it again replaces the running delay instead of adding a second one.
void AutomaticReconnectPlanner::scheduleAutomaticReconnect(
    const DeviceID& receiver, ConnectionController::ReconnectNotice notice) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const HostPublishedState& s = state();
    // The mode change owns the receiver and retries on its own; a reconnect
    // scheduled here could bring it back with its old roles.
    if (s.sessionModeChangeReceiverIDs.contains(receiver)) {
        // Even without scheduling the mark must go: left standing, it would make
        // canStartAutomaticReconnect() refuse every receiver, not just this one.
        if (reconnect_.activeAttempt() == receiver) reconnect_.setActiveAttempt(std::nullopt);
        return;
    }
    const bool permitted =
        s.automaticReconnectEnabled && s.isRunning &&
        !s.automaticReconnectSuppressed.contains(receiver) &&
        TrustedReceivers::permitsAutomaticReconnect(
            s.trustedDevices, receiver, s.automaticReconnectWindow, services_.clock.wallNow());
    if (!permitted) {
        // Not scheduled, but its attempt is over all the same.
        if (reconnect_.activeAttempt() == receiver) reconnect_.setActiveAttempt(std::nullopt);
        return;
    }
    if (reconnect_.activeAttempt() == receiver) reconnect_.setActiveAttempt(std::nullopt);
    reconnect_.reconnectDelays().cancel(receiver);
    // Has to come before noteReconnectScheduled(), whose returned attempt number determines the
    // delay.
    if (notice == ConnectionController::ReconnectNotice::keepStatus) {
        reconnect_.resumeHeldAttempts(receiver);
    }
    const int attempt = reconnect_.noteReconnectScheduled(receiver);
    const std::int64_t delay = TrustedReconnectBackoff::delay(attempt);
    if (notice == ConnectionController::ReconnectNotice::announce) {
        setStatus(TrustedReceivers::reconnectScheduledText(delay));
    }
    // The delay may outlast the planner, so the callback holds it weakly and does nothing once it
    // is gone.
    std::weak_ptr<AutomaticReconnectPlanner> weak = weak_from_this();
    reconnect_.reconnectDelays().schedule(
        receiver, std::chrono::milliseconds(delay), [weak, receiver] {
            auto self = weak.lock();
            if (!self) return;
            // The state is read again because the user may have stopped the host, switched
            // reconnecting off or suppressed the receiver during the delay. Trust and the time
            // window are checked once more by the planner.
            const HostPublishedState& now = self->state();
            if (!now.isRunning || !now.automaticReconnectEnabled ||
                now.automaticReconnectSuppressed.contains(receiver)) {
                return;
            }
            // Discovery finds network routes only, which the USB-only policy never uses.
            if (now.connectionPolicy != ConnectionPolicy::usbOnly) self->host_.refreshDiscovery();
            // Plans for all candidates, so the receiver dialled may be a different one from the
            // receiver whose delay just ended.
            self->planAutomaticConnections();
        });
}

// Lifts the suppression and nothing more: no attempt is scheduled, and a running delay and the
// attempt count stay as they are.
void AutomaticReconnectPlanner::allowAutomaticReconnect(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!state().automaticReconnectSuppressed.contains(receiver)) return;
    publisher_.publish(
        [&](HostPublishedState& s) { s.automaticReconnectSuppressed.erase(receiver); });
}

// Chooses the receiver's next network route and marks it tried, so that repeated attempts go round
// its routes. With routes A and B, two calls give A and B; if the third gives A again, the set is
// cleared and then holds A alone, which leaves B as the untried one. Nothing is marked when no
// route is found.
std::optional<DiscoveredReceiver> AutomaticReconnectPlanner::takeTrustedNetworkRoute(
    const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const auto tag = TrustedReceivers::discoveryTag(state().trustedDevices, receiver);
    if (!tag) return std::nullopt;
    auto& tried = triedRoutes_[receiver];
    auto route = TrustedReceivers::nextNetworkRoute(*tag, state().discoveredReceivers, tried);
    if (!route) return std::nullopt;
    const auto key = TrustedReceivers::serviceKey(route->endpoint);
    // Every match tried: the tries start over.
    if (tried.contains(key)) tried.clear();
    // Inserted after the possible clear, so the route now being dialled counts as the first of the
    // new round.
    tried.insert(key);
    return route;
}

std::optional<ConnectionController::TypedRoute> AutomaticReconnectPlanner::typedRoute(
    const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    auto found = typedRoutes_.find(receiver);
    if (found == typedRoutes_.end()) return std::nullopt;
    return found->second;
}

// Keeps one route per receiver; a newer one replaces the older.
void AutomaticReconnectPlanner::noteTypedRoute(const DeviceID& receiver,
                                               ConnectionController::TypedRoute route) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    typedRoutes_.insert_or_assign(receiver, std::move(route));
}

// Drops both tables' entries together, so the next network attempt for this receiver begins with
// no route marked as tried.
void AutomaticReconnectPlanner::forgetRoutes(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    triedRoutes_.erase(receiver);
    typedRoutes_.erase(receiver);
}

void AutomaticReconnectPlanner::forgetAllRoutes() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    triedRoutes_.clear();
    typedRoutes_.clear();
}

}  // namespace quorvel
