#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/model/connection/connection_controller.hpp"
#include "app/model/connection/trusted_receivers.hpp"

namespace quorvel {

class NetworkConnectionAttempts;
class ReceiverPairing;
class ReceiverRecords;
class USBControlAttempts;

// The automatic reconnection of trusted receivers: the planner that picks
// the next trusted receiver and its route (a bound cable first, then a
// nearby service not tried since its last admission), the one automatic
// target and every end of its attempt, the scheduled reconnects with their
// back-off, and the routes tried or typed per receiver.
//
// Main actor only. A scheduled reconnect holds this weakly and re-checks
// that the host runs and still reconnects automatically.
class AutomaticReconnectPlanner : public std::enable_shared_from_this<AutomaticReconnectPlanner> {
public:
    AutomaticReconnectPlanner(ConnectionController::Services& services,
                              HostStatePublisher& publisher, ReconnectBookkeeping& reconnect,
                              ReceiverStreamsSeam& streams, RememberedSessionRoles& rememberedRoles,
                              TrustedUSBBindings& bindings, const ReceiverRecords& records,
                              const ReceiverPairing& pairing, NetworkConnectionAttempts& network,
                              USBControlAttempts& usb, ConnectionController::Delegate& host);
    AutomaticReconnectPlanner(const AutomaticReconnectPlanner&) = delete;
    AutomaticReconnectPlanner& operator=(const AutomaticReconnectPlanner&) = delete;

    void planAutomaticConnections();
    bool canStartAutomaticReconnect() const;
    void scheduleAutomaticReconnect(const DeviceID& receiver,
                                    ConnectionController::ReconnectNotice notice);
    // Every end of an automatic attempt: clears the target, and schedules its
    // next reconnect when `reschedule`. Attempts the user started leave the
    // target alone.
    void endAutomaticAttempt(bool automatic, bool reschedule);
    void resetAutomaticReconnectState(const DeviceID& receiver);
    void beginTrustedReconnect(const DeviceID& receiver, const std::string& name,
                               const std::string& routeLabel);
    void allowAutomaticReconnect(const DeviceID& receiver);
    // Every trusted receiver's back-off, attempts, target and suppression go.
    void resetAll();

    std::optional<DiscoveredReceiver> takeTrustedNetworkRoute(const DeviceID& receiver);
    std::optional<ConnectionController::TypedRoute> typedRoute(const DeviceID& receiver) const;
    void noteTypedRoute(const DeviceID& receiver, ConnectionController::TypedRoute route);
    void forgetTriedRoutes(const DeviceID& receiver) { triedRoutes_.erase(receiver); }
    void forgetAllTriedRoutes() { triedRoutes_.clear(); }
    void forgetTypedRoutes() { typedRoutes_.clear(); }
    void forgetRoutes(const DeviceID& receiver);
    void forgetAllRoutes();

private:
    const HostPublishedState& state() const;
    void setStatus(std::string text);

    ConnectionController::Services& services_;
    HostStatePublisher& publisher_;
    ReconnectBookkeeping& reconnect_;
    ReceiverStreamsSeam& streams_;
    RememberedSessionRoles& rememberedRoles_;
    TrustedUSBBindings& bindings_;
    const ReceiverRecords& records_;
    const ReceiverPairing& pairing_;
    NetworkConnectionAttempts& network_;
    USBControlAttempts& usb_;
    ConnectionController::Delegate& host_;

    // Network routes tried per trusted receiver since its last admission or
    // the user's last refresh.
    std::map<DeviceID, std::set<TrustedReceivers::ServiceKey>> triedRoutes_;
    std::map<DeviceID, ConnectionController::TypedRoute> typedRoutes_;
};

}  // namespace quorvel
