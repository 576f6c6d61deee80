#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/model/connection/connection_controller.hpp"
#include "app/model/connection/pairing_route.hpp"
#include "transport/control/control_endpoint.hpp"

namespace quorvel {

class ControlConnection;
class ControlIngressDrain;
class HostPairingSession;
class QRQuickConnection;
class ReceiverRecords;
class TrustedKeySnapshot;
struct PairedPeer;
struct PairingSessionState;

// The one pairing in progress on a freshly opened control connection: its
// session with the route it was reached by, the code entry the user types
// into, and the pairing state as published. A paired receiver and the end of
// the connection are handed on to the delegate.
//
// Main actor only. The session's callbacks hop to the main actor holding
// this weakly and act only for the pairing still current (or a record held).
class ReceiverPairing : public std::enable_shared_from_this<ReceiverPairing> {
public:
    // The refusal of a second attempt while one pairs.
    static constexpr const char* busyText = "진행 중인 인증을 먼저 완료하거나 취소하세요.";

    struct ActivePairing {
        std::shared_ptr<HostPairingSession> session;
        PairingRoute route;
        std::shared_ptr<ControlConnection> connection;
        std::optional<ControlEndpoint> openedEndpoint;
    };

    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual bool checkReceiverLimits(DeviceSessionRoles requested) = 0;
        virtual void endAutomaticAttempt(bool automatic, bool reschedule) = 0;
        // The pairing's session authenticated its receiver.
        virtual void acceptPairedReceiver(const std::shared_ptr<HostPairingSession>& session,
                                          const PairedPeer& peer) = 0;
        // The connection of a pairing session (current or admitted) closed.
        virtual void pairingTerminated(const std::shared_ptr<HostPairingSession>& session,
                                       const std::string& reason, const PairingRoute& route) = 0;
    };

    ReceiverPairing(ConnectionController::Services& services, HostStatePublisher& publisher,
                    const ReceiverRecords& records, ControlIngressDrain& ingress,
                    std::shared_ptr<const TrustedKeySnapshot> trustedKeys,
                    ConnectionController::Delegate& host, Delegate& delegate);
    ~ReceiverPairing();
    ReceiverPairing(const ReceiverPairing&) = delete;
    ReceiverPairing& operator=(const ReceiverPairing&) = delete;

    void attachQRQuickConnection(QRQuickConnection* qr) { qr_ = qr; }

    // Begins pairing on a fresh connection; throws HostAppError or the
    // session's construction error.
    void begin(std::shared_ptr<ControlConnection> connection, PairingRoute route,
               std::optional<ControlEndpoint> openedEndpoint);
    bool isActive() const { return active_ != nullptr; }
    const ActivePairing* current() const { return active_.get(); }
    bool isCurrent(const std::shared_ptr<HostPairingSession>& session) const;
    bool wasOpenedAt(const ControlEndpoint& opened) const;
    // Cancels the pairing in progress; false without one.
    bool cancel();
    // Lets the pairing go without cancelling its session (admitted, or its
    // connection closed).
    void release() { active_.reset(); }

    void submitPairingCode();
    void closeCodeEntry();

private:
    const HostPublishedState& state() const;
    void setStatus(std::string text);
    void pairingStateChanged(const std::shared_ptr<HostPairingSession>& session,
                             const PairingSessionState& pairingState);

    ConnectionController::Services& services_;
    HostStatePublisher& publisher_;
    const ReceiverRecords& records_;
    ControlIngressDrain& ingress_;
    std::shared_ptr<const TrustedKeySnapshot> trustedKeys_;
    ConnectionController::Delegate& host_;
    Delegate& delegate_;
    QRQuickConnection* qr_ = nullptr;
    std::unique_ptr<ActivePairing> active_;
};

}  // namespace quorvel
