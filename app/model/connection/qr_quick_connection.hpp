#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/connection/host_qr_quick_connection_availability.hpp"
#include "app/model/connection/qr_pairing_expectation.hpp"
#include "app/model/host_state_publisher.hpp"
#include "core/pairing/device_identity.hpp"
#include "core/protocol/device_session_roles.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/task_runner.hpp"
#include "transport/discovery/discovered_receiver.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

// The QR quick connection: one signed, one-time invitation at a time that a
// new receiver scans. It is offered for 60 seconds (its payload and expiry
// published for the QR sheet), matched against the answers that nearby
// receivers advertise, and then hands the first verified receiver to the
// connection road, which pairs it with the usual six-digit code. It also
// keeps the published availability: whether an invitation can be made now,
// or why not.
//
// The invitation's expiry is a wall-clock second; its timer waits that long
// on the main actor's monotonic clock and acts only while the invitation it
// was made for is still the active one.
//
// Main actor only.
class QRQuickConnection {
public:
    static constexpr std::int64_t kLifetimeSeconds = 60;

    // What the invitation asks of the host's identity and the connection
    // road. Main actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // The host's identity, and why it could not be had.
        virtual const std::optional<DeviceIdentity>& identity() const = 0;
        virtual std::optional<std::string> identityErrorMessage() const = 0;

        // The connection road.
        //
        // A pairing or a service resolution is in progress.
        virtual bool attemptInProgress() const = 0;
        // The requested roles of every admitted receiver.
        virtual std::vector<DeviceSessionRoles> pendingRoles() const = 0;
        // The roles an invitation is made for: the automatic target's
        // remembered roles, or the new-device preset's.
        virtual DeviceSessionRoles requestedRoles() const = 0;
        // The display prerequisites; false after opening the assistant.
        virtual bool ensurePrerequisites(DeviceSessionRoles requested) = 0;
        // Connects a receiver that answered the invitation.
        virtual void connect(const DiscoveredReceiver& receiver,
                             const QRPairingExpectation& expectation) = 0;
    };

    QRQuickConnection(MainActor& mainActor, const Clock& clock, HostStatePublisher& publisher,
                      Delegate& delegate);
    ~QRQuickConnection();
    QRQuickConnection(const QRQuickConnection&) = delete;
    QRQuickConnection& operator=(const QRQuickConnection&) = delete;

    // Recomputes the published availability; writes it only when it changed.
    void updateAvailability();
    HostQRQuickConnectionAvailability computeAvailability() const;

    // The QR sheet's two buttons.
    void createInvitation();
    void cancelInvitation();
    // Forgets the invitation, its timer, the attempt it started and what was
    // published for it, without a message.
    void clearInvitation();
    // Shows the active invitation again after an attempt it started did not
    // lead to a pairing; an invitation no longer valid is cleared silently.
    void republishInvitation();
    // Starts pairing with the first listed receiver whose answer verifies.
    void beginPINPairingForScannedReceiver(const std::vector<DiscoveredReceiver>& receivers);

    // The pairing that a match started.
    void pairingBegan(const std::shared_ptr<HostPairingSession>& session);
    bool isPairingAttempt(const HostPairingSession& session) const;
    void forgetPairingAttempt() { attempt_.reset(); }

    const std::optional<QRPairingInvitation>& activeInvitation() const { return invitation_; }

private:
    void setStatus(std::string text);
    bool admitsPresetRoles() const;
    // Publishes the invitation's URL at `now` and its expiry; throws the
    // invitation's error.
    void publishInvitation(const QRPairingInvitation& invitation);
    void invitationExpired(const Uuid& invitationID);

    MainActor& mainActor_;
    const Clock& clock_;
    HostStatePublisher& publisher_;
    Delegate& delegate_;
    std::optional<QRPairingInvitation> invitation_;
    std::weak_ptr<HostPairingSession> attempt_;
    TaskHandle expiry_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
