#pragma once

#include <memory>
#include <string>

#include "app/model/connection/connection_controller.hpp"

namespace quorvel {

class AutomaticReconnectPlanner;
class ControlIngressDrain;
class HostPairingSession;
class QRQuickConnection;
class ReceiverPairing;
class ReceiverRecords;
class TrustedDeviceRecords;
class USBControlAttempts;
struct PairedPeer;

// The admission of a receiver its pairing authenticated, in numbered checks:
// the automatic target's identity, the QR invitation's binding, a second
// session, the limits and the trust record, then the route details, the
// device session and the record it is kept in; a refusal ends the pairing.
//
// Main actor only.
class ReceiverAdmission {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual bool checkReceiverLimits(DeviceSessionRoles requested) = 0;
    };

    struct Parts {
        ReceiverPairing& pairing;
        ReceiverRecords& records;
        ControlIngressDrain& ingress;
        USBControlAttempts& usb;
        AutomaticReconnectPlanner& planner;
        TrustedDeviceRecords& trust;
    };

    ReceiverAdmission(ConnectionController::Services& services, HostStatePublisher& publisher,
                      ReconnectBookkeeping& reconnect, ConnectionController::Seams seams,
                      TrustedUSBBindings& bindings, Parts parts,
                      ConnectionController::Delegate& host, Delegate& delegate);
    ReceiverAdmission(const ReceiverAdmission&) = delete;
    ReceiverAdmission& operator=(const ReceiverAdmission&) = delete;

    void attachQRQuickConnection(QRQuickConnection* qr) { qr_ = qr; }

    void acceptPairedReceiver(const std::shared_ptr<HostPairingSession>& session,
                              const PairedPeer& peer);

private:
    const HostPublishedState& state() const;
    void setStatus(std::string text);
    void updateQRAvailability();
    void refuseAdmission(const std::string& text, bool automatic);

    ConnectionController::Services& services_;
    HostStatePublisher& publisher_;
    ReconnectBookkeeping& reconnect_;
    ConnectionController::Seams seams_;
    TrustedUSBBindings& bindings_;
    ReceiverPairing& pairing_;
    ReceiverRecords& records_;
    ControlIngressDrain& ingress_;
    USBControlAttempts& usb_;
    AutomaticReconnectPlanner& planner_;
    TrustedDeviceRecords& trust_;
    ConnectionController::Delegate& host_;
    Delegate& delegate_;
    QRQuickConnection* qr_ = nullptr;
};

}  // namespace quorvel
