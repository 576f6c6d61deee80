#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/pairing/device_identity.hpp"
#include "core/pairing/pairing_attempt_limiter.hpp"
#include "core/pairing/pairing_context.hpp"
#include "core/pairing/pairing_messages.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/blocking_worker.hpp"
#include "core/runtime/task_runner.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/pairing/paired_peer.hpp"
#include "transport/pairing/pairing_channel.hpp"
#include "transport/pairing/pairing_session_state.hpp"

namespace quorvel {

// The host's half of pairing one receiver on one control connection: a fresh
// pairing by the six-digit code the receiver shows, or a code-less trusted
// resumption for a receiver whose key the host already trusts. Once both
// sides have proved the session key and their identities it derives the
// channel keys, switches the connection to sealed records and hands over a
// PairedPeer; from then on it is the only path of control messages between
// the host and that receiver. One session per connection attempt; never
// restarted. The connection plumbing it shares with the receiver's half is
// its PairingChannel; this class holds the host's side of the handshake.
//
// Threads: state lives on `stateQueue` ("app.quorvel.pairing.host"); public
// operations hop there holding the session weakly (only `disconnect` keeps it
// alive until its work has run), the connection's callbacks hop there too,
// and every callback of the session runs there. A typed code is stretched on
// `codeWorker` (about half a second of PBKDF2 that must not hold the I/O
// threads every connection shares), whose result hops back to `stateQueue`;
// a session that ended or was let go meanwhile drops it.
class HostPairingSession : public PairingSessionEvents,
                           public std::enable_shared_from_this<HostPairingSession>,
                           private PairingChannel::Handshake {
public:
    static constexpr const char* kQueueLabel = "app.quorvel.pairing.host";

    // The stored raw Ed25519 key of a trusted receiver, nothing, or the
    // failure of the store's read.
    using TrustedSigningKeyProvider = quorvel::TrustedSigningKeyProvider;

    // Throws the context's error (for example a device name that breaks the
    // name rule); then no session exists. The connection is not yet started.
    // Without a `codeWorker` the session starts its own at the first code.
    [[nodiscard]] static std::shared_ptr<HostPairingSession> make(
        std::shared_ptr<ControlConnection> control, std::shared_ptr<TaskRunner> stateQueue,
        DeviceID deviceID, std::string deviceName, DeviceIdentity identity,
        TrustedSigningKeyProvider trustedSigningKeyProvider, bool requiresTrustedResumption,
        std::shared_ptr<BlockingWorker> codeWorker = nullptr);

    HostPairingSession(std::shared_ptr<ControlConnection> control,
                       std::shared_ptr<TaskRunner> stateQueue, PairingContext context,
                       DeviceIdentity identity, TrustedSigningKeyProvider trustedSigningKeyProvider,
                       bool requiresTrustedResumption, std::shared_ptr<BlockingWorker> codeWorker);
    HostPairingSession(const HostPairingSession&) = delete;
    HostPairingSession& operator=(const HostPairingSession&) = delete;

    void start() { channel_.start(); }
    // A code typed before the host asks for it (the receiver shows it
    // first) is kept, the latest one, and checked once the host asks.
    void submitPairingCode(std::string typedCode);
    // Both end what the owner hears at once: no secure message is delivered
    // after either returns, also not during the goodbye's grace period.
    void cancel() {
        channel_.stopDelivery();
        channel_.cancel();
    }
    void disconnect(std::string reason) {
        channel_.stopDelivery();
        channel_.disconnect(std::move(reason));
    }
    void sendSecureMessage(ControlMessage message) {
        channel_.sendSecureMessage(std::move(message));
    }
    std::optional<ControlEndpoint> remoteEndpoint() const {
        return channel_.connection().remoteEndpoint();
    }
    void outboundQueueSnapshot(std::function<void(ControlOutboundQueueSnapshot)> callback) {
        channel_.connection().outboundQueueSnapshot(std::move(callback));
    }
    // Any thread: the paired connection ended because the host refused what
    // the receiver sent. Settled before onTerminated is called.
    bool endedForProtocolViolation() const { return channel_.endedForProtocolViolation(); }

private:
    // The stretched secrets, or what the stretching threw.
    struct CodeDerivationOutcome {
        std::optional<PairingSecrets> secrets;
        std::exception_ptr error;
    };

    void connectionReady() override;
    void handleHandshakeMessage(const ControlMessage& message) override;
    void handlePINResponse(const PairingPINResponse& response);
    void handleTrustedResumptionRequest(const TrustedResumptionRequest& request);
    void declineOrEnd(const char* textWhenRequired);
    void submitOnQueue(const std::string& typedCode);
    void finishCodeDerivation(const std::shared_ptr<CodeDerivationOutcome>& outcome);
    void handleCodeFailure(const Failure& failure);
    void recordFailedCode();
    void completePairingIfReady();

    PairingContext context_;
    const DeviceIdentity identity_;
    const TrustedSigningKeyProvider trustedSigningKeyProvider_;
    const bool requiresTrustedResumption_;

    // State queue only.
    std::optional<PairingCommitment> peerCommitment_;
    std::optional<PairingHello> peerHello_;
    bool helloSent_ = false;
    bool peerConfirmationReceived_ = false;
    std::optional<IdentityClaim> peerIdentityClaim_;
    // A typed code is being stretched on the worker; its proof is not sent yet.
    bool codeDerivationPending_ = false;
    std::shared_ptr<BlockingWorker> codeWorker_;
    bool pinAttemptPending_ = false;
    bool pinAuthenticated_ = false;
    bool trustedResumptionRequestReceived_ = false;
    // Set once the host has declined a resumption: only then may a proof of
    // the code follow, or the receiver would read it before the answer to
    // its resumption request and end the pairing.
    bool codeEntryOpen_ = false;
    // A code typed before the host declined the resumption (the receiver
    // shows its code at its hello, so a quick user or script can get there
    // first); the latest one is checked once the entry opens.
    std::optional<std::string> earlyCode_;
    PairingAttemptLimiter attemptLimiter_;

    PairingChannel channel_;
};

}  // namespace quorvel
