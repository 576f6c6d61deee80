#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/pairing/device_identity.hpp"
#include "core/pairing/pairing_attempt_limiter.hpp"
#include "core/pairing/pairing_code.hpp"
#include "core/pairing/pairing_context.hpp"
#include "core/pairing/pairing_messages.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/pairing/paired_peer.hpp"
#include "transport/pairing/pairing_channel.hpp"
#include "transport/pairing/pairing_session_state.hpp"

namespace quorvel {

// The receiver's half of pairing with one host on one control connection:
// it commits to its hello, reveals it after the host's, offers a code-less
// trusted resumption when it already trusts this host and otherwise shows its
// six-digit code and checks the host's code proofs; after a code its own user
// approves, then it proves its identity, switches the connection to sealed
// records and hands over a PairedPeer describing the host. Used by the
// simulated receiver; the host never makes one. The connection plumbing it
// shares with the host's half is its PairingChannel.
//
// Threads: as the host session, on its own `stateQueue`
// ("app.quorvel.pairing.receiver"); public operations hop there holding the
// session weakly (only `disconnect` keeps it alive), callbacks run there.
class ReceiverPairingSession : public PairingSessionEvents,
                               public std::enable_shared_from_this<ReceiverPairingSession>,
                               private PairingChannel::Handshake {
public:
    static constexpr const char* kQueueLabel = "app.quorvel.pairing.receiver";

    // The raw Ed25519 key stored for a trusted host, nothing, or the failure
    // of the store's read.
    using TrustedSigningKeyProvider = quorvel::TrustedSigningKeyProvider;

    // Throws QRPairingInvitationError(invalidPayload) for a host-key hash that
    // is not 32 bytes, or the context's error. The connection is not started.
    // The code shown to the user is drawn from the secure random source unless
    // `displayedCode` fixes it (tests that need two different codes).
    [[nodiscard]] static std::shared_ptr<ReceiverPairingSession> make(
        std::shared_ptr<ControlConnection> control, std::shared_ptr<TaskRunner> stateQueue,
        DeviceID deviceID, std::string deviceName, DeviceIdentity identity,
        std::optional<Bytes> expectedHostSigningKeyHash,
        TrustedSigningKeyProvider trustedSigningKeyProvider,
        std::optional<PairingCode> displayedCode = std::nullopt);

    ReceiverPairingSession(std::shared_ptr<ControlConnection> control,
                           std::shared_ptr<TaskRunner> stateQueue, PairingContext context,
                           DeviceIdentity identity, std::optional<Bytes> expectedHostSigningKeyHash,
                           TrustedSigningKeyProvider trustedSigningKeyProvider);
    ReceiverPairingSession(const ReceiverPairingSession&) = delete;
    ReceiverPairingSession& operator=(const ReceiverPairingSession&) = delete;

    void start() { channel_.start(); }
    void approveLocalConnection();
    void rejectLocalConnection();
    void cancel() { channel_.cancel(); }
    void disconnect(std::string reason) { channel_.disconnect(std::move(reason)); }
    void sendSecureMessage(ControlMessage message) {
        channel_.sendSecureMessage(std::move(message));
    }
    // A relative pointer move in its JSON form, not the compact packet: for
    // test tools that send motion the packet cannot carry.
    void sendSecureMessageAsJson(ControlMessage message) {
        channel_.sendSecureMessage(std::move(message), true);
    }
    std::optional<ControlEndpoint> remoteEndpoint() const {
        return channel_.connection().remoteEndpoint();
    }

private:
    void connectionReady() override;
    void handleHandshakeMessage(const ControlMessage& message) override;
    void handleHostHello(const PairingHello& hello);
    void handleTrustedResumptionResponse(const TrustedResumptionResponse& response);
    void handlePINProof(const PairingPINProof& proof);
    void handleHostIdentityClaim(const IdentityClaim& claim);
    void approveOnQueue();
    void rejectOnQueue();
    void completePairingIfReady();

    PairingContext context_;
    const DeviceIdentity identity_;
    const std::optional<Bytes> expectedHostSigningKeyHash_;
    const TrustedSigningKeyProvider trustedSigningKeyProvider_;

    // State queue only.
    std::optional<PairingHello> peerHello_;
    std::optional<PairingCode> pairingCode_;
    bool commitmentSent_ = false;
    bool pinAuthenticated_ = false;
    bool trustedResumptionRequestSent_ = false;
    bool trustedResumptionOffered_ = false;
    std::optional<Bytes> trustedHostSigningKey_;
    bool peerConfirmationReceived_ = false;
    std::optional<IdentityClaim> peerIdentityClaim_;
    bool approvalRequested_ = false;
    bool localApprovalGranted_ = false;
    PairingAttemptLimiter attemptLimiter_;

    PairingChannel channel_;
};

}  // namespace quorvel
