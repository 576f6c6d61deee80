#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/model/connection/connection_controller.hpp"
#include "app/model/connection/host_bonjour_service_resolver.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

class QRQuickConnection;
class ReceiverPairing;
class ReceiverRecords;
class USBControlAttempts;
struct ControlConnectionRequest;

// The network attempts of the connection road: a nearby receiver (its bound
// cable first, where one is), an address the user typed, the typed address a
// trusted receiver was last admitted at, and the resolution of a discovered
// service where the policy restricts the link. Each opens one control
// connection through the connector and hands it to the pairing.
//
// Main actor only. The resolution's answer hops to the main actor holding
// this weakly and acts only for the resolution still current.
class NetworkConnectionAttempts : public std::enable_shared_from_this<NetworkConnectionAttempts> {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual bool ensureConnectionPrerequisites(DeviceSessionRoles requested) = 0;
        virtual bool checkReceiverLimits(DeviceSessionRoles requested) = 0;
        virtual DeviceSessionRoles requestedRoles(std::optional<DeviceSessionRoles> given) = 0;
        virtual void endAutomaticAttempt(bool automatic, bool reschedule) = 0;
    };

    NetworkConnectionAttempts(ConnectionController::Services& services,
                              HostStatePublisher& publisher, const ReceiverRecords& records,
                              ReceiverPairing& pairing, USBControlAttempts& usb,
                              ConnectionController::Delegate& host, Delegate& delegate);
    ~NetworkConnectionAttempts();
    NetworkConnectionAttempts(const NetworkConnectionAttempts&) = delete;
    NetworkConnectionAttempts& operator=(const NetworkConnectionAttempts&) = delete;

    void attachQRQuickConnection(QRQuickConnection* qr) { qr_ = qr; }

    void connectReceiver(const DiscoveredReceiver& receiver, bool automatic,
                         std::optional<DeviceSessionRoles> roles, bool mayUseCable,
                         const std::optional<QRPairingExpectation>& qrExpectation);
    void connectManualAddress(const std::string& typed);
    void connectTrustedTypedAddress(const HostPortEndpoint& endpoint, DeviceSessionRoles roles);

    bool isResolving() const { return resolver_ != nullptr; }
    // Cancels the resolution under way; false without one.
    bool cancelResolution();
    // A resolution runs, or the service is what the pairing or a receiver
    // held was opened at.
    bool isEndpointBusy(const ServiceEndpoint& endpoint) const;

private:
    const HostPublishedState& state() const;
    void setStatus(std::string text);
    void openAndPair(const ControlConnectionRequest& request, PairingRoute route);
    void resolveBonjourReceiver(const DiscoveredReceiver& receiver, ConnectionPolicy policy,
                                bool automatic, DeviceSessionRoles roles,
                                const std::optional<QRPairingExpectation>& qrExpectation);
    void resolutionFinished(const std::shared_ptr<HostBonjourServiceResolver>& resolver,
                            const DiscoveredReceiver& receiver, ConnectionPolicy policy,
                            bool automatic, DeviceSessionRoles roles,
                            const std::optional<QRPairingExpectation>& qrExpectation,
                            const HostBonjourServiceResolver::Result& result);
    void updateQRAvailability();

    ConnectionController::Services& services_;
    HostStatePublisher& publisher_;
    const ReceiverRecords& records_;
    ReceiverPairing& pairing_;
    USBControlAttempts& usb_;
    ConnectionController::Delegate& host_;
    Delegate& delegate_;
    QRQuickConnection* qr_ = nullptr;
    std::shared_ptr<HostBonjourServiceResolver> resolver_;
};

}  // namespace quorvel
