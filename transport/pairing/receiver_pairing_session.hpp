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
#include "transport/pairing/pairing_session_state.hpp"

namespace quorvel {

// The receiver's half of pairing with one host on one control connection:
// it commits to its hello, reveals it after the host's, offers a code-less
// trusted resumption when it already trusts this host and otherwise shows its
// six-digit code and checks the host's code proofs; after a code its own user
// approves, then it proves its identity, switches the connection to sealed
// records and hands over a PairedPeer describing the host. Used by the
// simulated receiver; the host never makes one.
//
// Threads: as the host session, on its own `stateQueue`
// ("app.quorvel.pairing.receiver"); public operations hop there holding the
// session weakly (only `disconnect` keeps it alive), callbacks run there.
class ReceiverPairingSession : public std::enable_shared_from_this<ReceiverPairingSession> {
public:
    static constexpr const char* kQueueLabel = "app.quorvel.pairing.receiver";

    // The raw Ed25519 key stored for a trusted host, or nothing; may throw.
    using TrustedSigningKeyProvider = std::function<std::optional<Bytes>(const DeviceID&)>;

    // Throws QRPairingInvitationError(invalidPayload) for a host-key hash that
    // is not 32 bytes, or the context's error. The connection is not started.
    static std::shared_ptr<ReceiverPairingSession> make(
        std::shared_ptr<ControlConnection> control, std::shared_ptr<TaskRunner> stateQueue,
        DeviceID deviceID, std::string deviceName, DeviceIdentity identity,
        std::optional<Bytes> expectedHostSigningKeyHash,
        TrustedSigningKeyProvider trustedSigningKeyProvider);

    ReceiverPairingSession(std::shared_ptr<ControlConnection> control,
                           std::shared_ptr<TaskRunner> stateQueue, PairingContext context,
                           DeviceIdentity identity, std::optional<Bytes> expectedHostSigningKeyHash,
                           TrustedSigningKeyProvider trustedSigningKeyProvider);
    ReceiverPairingSession(const ReceiverPairingSession&) = delete;
    ReceiverPairingSession& operator=(const ReceiverPairingSession&) = delete;

    std::function<void(PairingSessionState)> onStateChange;
    std::function<void(PairedPeer)> onPaired;
    std::function<void(DeviceID, ControlMessage)> onSecureMessage;
    std::function<void(DeviceID, ControlMessage, std::uint64_t receivedAtNanoseconds)>
        onSecureMessageWithReceiveTime;
    std::function<void(std::string reason)> onTerminated;
    std::function<void(double milliseconds)> onRoundTripMeasurement;

    void start();
    void approveLocalConnection();
    void rejectLocalConnection();
    void cancel();
    void disconnect(std::string reason);
    void sendSecureMessage(ControlMessage message);
    std::optional<ControlEndpoint> remoteEndpoint() const { return control_->remoteEndpoint(); }

private:
    void bindControlCallbacks();
    void publish(PairingSessionState::Value state);
    void handleControlState(const ControlConnectionState& state);
    void handleControlError(const std::exception_ptr& error);
    void handleMessage(ControlMessage message, std::uint64_t receivedAtNanoseconds);
    void handleHandshakeMessage(const ControlMessage& message);
    void handleHostHello(const PairingHello& hello);
    void handleTrustedResumptionResponse(const TrustedResumptionResponse& response);
    void handlePINProof(const PairingPINProof& proof);
    void handleHostIdentityClaim(const IdentityClaim& claim);
    void completePairingIfReady();
    void finishPairing(PairedPeer peer);
    void failAndCancel(std::string text);
    void reportTermination(std::string reason);

    const std::shared_ptr<ControlConnection> control_;
    const std::shared_ptr<TaskRunner> stateQueue_;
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
    bool encryptionRequested_ = false;
    bool paired_ = false;
    bool terminationReported_ = false;
    PairingAttemptLimiter attemptLimiter_;
};

}  // namespace quorvel
