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
    // Where the handshake stands. The receiver speaks first; each step takes
    // only the messages named here, and anything else ends the pairing.
    enum class Step : std::uint8_t {
        // Nothing received yet: the receiver's commitment to its hello.
        awaitingCommitment,
        // Our hello is out: the receiver's hello, checked against its commitment.
        awaitingHello,
        // The handshake is derived: the receiver's resumption request.
        awaitingResumptionRequest,
        // The resumption was declined (or a code was wrong): the user's code.
        awaitingCode,
        // A typed code is being stretched on the worker; its proof is not out.
        derivingCode,
        // The code proof is out: the receiver's answer.
        awaitingCodeAnswer,
        // The session key stands (code or resumption accepted): the
        // receiver's confirmation and identity claim, in either order.
        awaitingPeerProofs,
        awaitingPeerClaim,         // the confirmation is verified
        awaitingPeerConfirmation,  // the claim is verified
        // Both proofs are in and the switch to sealed records is requested;
        // no handshake message is taken any more, paired or not.
        sealing,
        // The host refused the receiver (no resumption where one is required,
        // a failed trust lookup); the connection is being cancelled.
        refused,
    };
    // What moves the handshake from one step to the next.
    enum class Input : std::uint8_t {
        commitment,
        hello,
        resumptionAccepted,
        resumptionDeclined,
        resumptionRefused,
        codeTaken,
        codeStretched,
        codeUnusable,  // the stretching failed in a way that counts as a wrong code
        codeAccepted,
        codeRejected,
        confirmation,
        identityClaim,
    };
    // The one transition table: the step `input` leads to from `step`, or
    // nothing when the handshake has no such move there.
    static std::optional<Step> nextStep(Step step, Input input);

    // The stretched secrets, or what the stretching threw.
    struct CodeDerivationOutcome {
        std::optional<PairingSecrets> secrets;
        std::exception_ptr error;
    };

    void connectionReady() override;
    void handleHandshakeMessage(const ControlMessage& message) override;
    // Refuses `input` out of turn (the refusal ends the pairing).
    void requireTurn(Input input) const;
    // The only place the step changes.
    void advance(Input input);
    void handlePINResponse(const PairingPINResponse& response);
    void handleTrustedResumptionRequest(const TrustedResumptionRequest& request);
    void declineOrEnd(const char* textWhenRequired);
    void submitOnQueue(const std::string& typedCode);
    void finishCodeDerivation(const std::shared_ptr<CodeDerivationOutcome>& outcome);
    void handleCodeFailure(const Failure& failure);
    void recordFailedCode();
    void seal();

    PairingContext context_;
    const DeviceIdentity identity_;
    const TrustedSigningKeyProvider trustedSigningKeyProvider_;
    const bool requiresTrustedResumption_;

    // State queue only.
    Step step_ = Step::awaitingCommitment;
    // What the receiver sent that later steps use.
    std::optional<PairingCommitment> peerCommitment_;
    std::optional<PairingHello> peerHello_;
    std::optional<IdentityClaim> peerIdentityClaim_;
    // A code typed before the host declined the resumption (the receiver
    // shows its code at its hello, so a quick user or script can get there
    // first); the latest one is checked once the code is asked for. Before
    // that a proof would reach the receiver ahead of the answer to its
    // resumption request, which ends the pairing there.
    std::optional<std::string> earlyCode_;
    std::shared_ptr<BlockingWorker> codeWorker_;
    PairingAttemptLimiter attemptLimiter_;

    PairingChannel channel_;
};

}  // namespace quorvel
