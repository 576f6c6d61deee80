/*
 * Runs the receiver's half of a pairing, turning each host message into a checked step and sealing
 * the channel once all conditions hold. It sends a commitment, answers the host's hello with its
 * own hello and a resumption request, and then authenticates the host by a stored key or by a PIN
 * proof. Either way sets pinAuthenticated_, after which the host's confirmation and identity claim
 * may come in either order. Steps that fulfil a condition end in completePairingIfReady, the one
 * place that asks for approval and starts sealing. The flags are used on the state queue and
 * decide which message is in turn.
 */
#include "transport/pairing/receiver_pairing_session.hpp"

#include "core/crypto/constant_time.hpp"
#include "core/crypto/sha256.hpp"
#include "core/pairing/qr_pairing_invitation_error.hpp"
#include "core/runtime/bind_weak.hpp"
#include "transport/control/control_message_cases.hpp"

namespace quorvel {

// Building takes two steps because bind needs a shared pointer to the session, which does not
// exist yet inside the constructor.
std::shared_ptr<ReceiverPairingSession> ReceiverPairingSession::make(
    std::shared_ptr<ControlConnection> control, std::shared_ptr<TaskRunner> stateQueue,
    DeviceID deviceID, std::string deviceName, DeviceIdentity identity,
    std::optional<Bytes> expectedHostSigningKeyHash,
    TrustedSigningKeyProvider trustedSigningKeyProvider, std::optional<PairingCode> displayedCode) {
    // Checked before the session exists, so a hash of the wrong length is thrown to the caller
    // instead of failing in the middle of a handshake.
    if (expectedHostSigningKeyHash && expectedHostSigningKeyHash->size() != kSha256Size) {
        throw QRPairingInvitationError(QRPairingInvitationErrorCase::invalidPayload);
    }
    PairingContext context(SessionRole::receiver, deviceID, std::move(deviceName), std::nullopt,
                           std::nullopt, displayedCode);
    auto session = std::make_shared<ReceiverPairingSession>(
        std::move(control), std::move(stateQueue), std::move(context), std::move(identity),
        std::move(expectedHostSigningKeyHash), std::move(trustedSigningKeyProvider));
    // The aliasing pointer owns the session only during this call, since bind keeps it weakly.
    session->channel_.bind(std::shared_ptr<PairingChannel>(session, &session->channel_));
    return session;
}

// attemptLimiter_ reads the clock of the queue that channel_'s initializer moves away. Members are
// initialized in declaration order, so attemptLimiter_ must be declared before channel_.
ReceiverPairingSession::ReceiverPairingSession(std::shared_ptr<ControlConnection> control,
                                               std::shared_ptr<TaskRunner> stateQueue,
                                               PairingContext context, DeviceIdentity identity,
                                               std::optional<Bytes> expectedHostSigningKeyHash,
                                               TrustedSigningKeyProvider trustedSigningKeyProvider)
    : context_(std::move(context)),
      identity_(std::move(identity)),
      expectedHostSigningKeyHash_(std::move(expectedHostSigningKeyHash)),
      trustedSigningKeyProvider_(std::move(trustedSigningKeyProvider)),
      attemptLimiter_(PairingAttemptLimiter::forSession(stateQueue->now())),
      channel_(std::move(control), std::move(stateQueue), *this, *this) {}

// --- the local user's answer -------------------------------------------------------

void ReceiverPairingSession::approveLocalConnection() {
    channel_.stateQueue()->post(
        bindWeak(weak_from_this(), &ReceiverPairingSession::approveOnQueue));
}

void ReceiverPairingSession::rejectLocalConnection() {
    channel_.stateQueue()->post(bindWeak(weak_from_this(), &ReceiverPairingSession::rejectOnQueue));
}

void ReceiverPairingSession::approveOnQueue() {
    QUORVEL_ASSERT_ON_QUEUE(*channel_.stateQueue());
    // An answer counts only after it was asked for, which happens once the host is authenticated
    // and its claim verified. An earlier approval is dropped, not remembered.
    if (!approvalRequested_ || channel_.isPaired()) return;
    localApprovalGranted_ = true;
    channel_.publish(PairingSessionState::Verifying{});
    // This entry comes from the user and not through handleMessage, so it needs its own runStep to
    // turn an error into a published failure.
    if (auto failure = channel_.runStep([this] { completePairingIfReady(); })) {
        channel_.failAndCancel(*failure);
    }
}

void ReceiverPairingSession::rejectOnQueue() {
    QUORVEL_ASSERT_ON_QUEUE(*channel_.stateQueue());
    // Until the channel is paired a rejection still ends the connection, even after an approval
    // has started the sealing.
    if (!approvalRequested_ || channel_.isPaired()) return;
    channel_.failAndCancel(pairing_text::kLocallyRejected);
}

// --- the handshake ---------------------------------------------------------------

void ReceiverPairingSession::connectionReady() {
    // The receiver speaks first: it commits to its hello before seeing the host's.
    requireHandshakeTurn(!commitmentSent_);
    commitmentSent_ = true;
    channel_.send(control_message::pairing(context_.makeHelloWithCommitment()));
}

void ReceiverPairingSession::handleHandshakeMessage(const ControlMessage& message) {
    using control_message::asPairing;
    if (auto* hello = asPairing<PairingHello>(message)) {
        // Taken once, after the commitment and only from a host. A second hello would overwrite
        // peerHello_ and derive the handshake anew in the middle of the exchange.
        requireHandshakeTurn(commitmentSent_ && !peerHello_ && hello->role == SessionRole::host);
        handleHostHello(*hello);
    } else if (auto* response = asPairing<TrustedResumptionResponse>(message)) {
        // A wrong version here counts as a message out of turn, while the PIN proof below reports
        // protocolVersionMismatch.
        requireHandshakeTurn(response->protocolVersion == kPairingProtocolVersion &&
                             trustedResumptionRequestSent_ && !pinAuthenticated_ &&
                             !channel_.isPaired() && peerHello_);
        handleTrustedResumptionResponse(*response);
    } else if (auto* proof = asPairing<PairingPINProof>(message)) {
        requireHandshakeTurn(!pinAuthenticated_ && !channel_.isPaired());
        if (proof->protocolVersion != kPairingProtocolVersion) {
            refuseHandshakeMessage(PairingErrorCase::protocolVersionMismatch);
        }
        handlePINProof(*proof);
    } else if (auto* confirmation = asPairing<PairingConfirmation>(message)) {
        requireHandshakeTurn(!channel_.isPaired() && pinAuthenticated_ &&
                             !peerConfirmationReceived_);
        // Throws on a bad confirmation, so the flag below is set only for one that passed.
        context_.verifyConfirmation(*confirmation);
        peerConfirmationReceived_ = true;
        completePairingIfReady();
    } else if (auto* claim = asPairing<IdentityClaim>(message)) {
        requireHandshakeTurn(!channel_.isPaired() && pinAuthenticated_ && !peerIdentityClaim_);
        handleHostIdentityClaim(*claim);
    } else {
        // Host-bound kinds, a pairing message after pairing, or any other
        // message before it.
        refuseHandshakeMessage();
    }
}

void ReceiverPairingSession::handleHostHello(const PairingHello& hello) {
    peerHello_ = hello;
    auto handshake = context_.deriveHandshake(hello);
    if (!handshake.displayedCode) refuseHandshakeMessage(PairingErrorCase::handshakeNotDerived);
    pairingCode_ = handshake.displayedCode;
    // Reveals the hello committed to in connectionReady, now that the host's own hello is fixed
    // and can no longer be chosen to suit it.
    channel_.send(control_message::pairing(context_.makeHello()));
    // Without a provider the host counts as not trusted. A failed read is treated differently: it
    // ends the pairing instead of falling back to the code.
    auto lookup = trustedSigningKeyProvider_ ? trustedSigningKeyProvider_(hello.deviceID)
                                             : TrustedSigningKeyLookup{std::nullopt};
    if (auto* failure = std::get_if<Failure>(&lookup)) {
        channel_.failAndCancel(*failure);
        return;
    }
    trustedHostSigningKey_ = std::get<std::optional<Bytes>>(std::move(lookup));
    std::optional<TrustedResumptionProof> proof;
    if (trustedHostSigningKey_) proof = context_.makeTrustedResumptionProof(identity_);
    // The request goes out even without a proof. trustedResumptionOffered_ remembers which it was,
    // because an acceptance is valid only if a proof was offered.
    trustedResumptionRequestSent_ = true;
    trustedResumptionOffered_ = proof.has_value();
    channel_.send(
        control_message::pairing(TrustedResumptionRequest{kPairingProtocolVersion, proof}));
    // While a resumption is pending the code is held back; it is shown only if the host declines.
    if (trustedResumptionOffered_) {
        channel_.publish(PairingSessionState::Resuming{hello.deviceName});
    } else {
        channel_.publish(PairingSessionState::DisplayingCode{*pairingCode_});
    }
}

void ReceiverPairingSession::handleTrustedResumptionResponse(
    const TrustedResumptionResponse& response) {
    if (!response.accepted) {
        // A refusal that carries a proof contradicts itself and ends the pairing.
        if (response.proof) refuseHandshakeMessage(PairingErrorCase::invalidTrustedResumptionProof);
        if (!pairingCode_) {
            channel_.failAndCancel(pairing_text::kNoResumptionNoCode);
            return;
        }
        channel_.publish(PairingSessionState::DisplayingCode{*pairingCode_});
        return;
    }
    // Acceptance needs three things: a proof offered by this end, a proof from the host, and the
    // stored key to check it against. A host cannot skip the PIN by accepting what was never
    // offered.
    if (!trustedResumptionOffered_ || !response.proof || !trustedHostSigningKey_) {
        refuseHandshakeMessage(PairingErrorCase::invalidTrustedResumptionProof);
    }
    context_.acceptTrustedResumptionProof(*response.proof, *trustedHostSigningKey_);
    // Set although no PIN was entered: the flag means that the host is authenticated, by either
    // route. It follows the proof check, so an error thrown there leaves it unset.
    pinAuthenticated_ = true;
    // A trusted resumption needs no approval on the receiver.
    localApprovalGranted_ = true;
    channel_.publish(PairingSessionState::Resuming{peerHello_->deviceName});
    // Confirmation and claim are refused until the flag above is set, so this call finds them
    // missing and returns. The later of the two moves the pairing on.
    completePairingIfReady();
}

void ReceiverPairingSession::handlePINProof(const PairingPINProof& proof) {
    // Reads the clock anew at each use, so the limiter calls after the check see the time after
    // it.
    const auto now = [this] { return channel_.stateQueue()->now(); };
    // Asked before the proof is looked at: once the limiter refuses, even a correct proof gets a
    // negative response and the connection ends.
    if (!attemptLimiter_.allowsAttempt(now())) {
        channel_.send(control_message::pairing(context_.makePINResponse(false)));
        channel_.failAndCancel(pairing_text::kAttemptRefused);
        return;
    }
    try {
        context_.verifyPINProof(proof);
    } catch (const PairingError& error) {
        // Only a wrong PIN counts as a failed attempt and may be retried. Other errors go on to
        // runStep and end the pairing.
        if (error.errorCase() != PairingErrorCase::invalidPINProof) throw;
        // Recorded before the limiter is asked again, so its answer includes this failure. If
        // another try is allowed, the same code is shown again; otherwise the session ends now and
        // does not wait for the next proof.
        attemptLimiter_.recordFailure(now());
        channel_.send(control_message::pairing(context_.makePINResponse(false)));
        if (attemptLimiter_.allowsAttempt(now())) {
            if (pairingCode_) channel_.publish(PairingSessionState::DisplayingCode{*pairingCode_});
        } else {
            channel_.failAndCancel(pairing_text::kAttemptsExhausted);
        }
        return;
    }
    // Unlike a resumption, this route leaves localApprovalGranted_ unset, so the user is still
    // asked.
    pinAuthenticated_ = true;
    attemptLimiter_.reset(now());
    channel_.send(control_message::pairing(context_.makePINResponse(true)));
    completePairingIfReady();
}

void ReceiverPairingSession::handleHostIdentityClaim(const IdentityClaim& claim) {
    context_.verifyIdentityClaim(claim);
    // When a hash was given, a claim that verifies but belongs to another key is still refused.
    // This holds after a trusted resumption too.
    if (expectedHostSigningKeyHash_ &&
        !constantTimeEquals(sha256(claim.signingPublicKey), *expectedHostSigningKeyHash_)) {
        throw QRPairingInvitationError(QRPairingInvitationErrorCase::unexpectedHostIdentity);
    }
    // Stored only after both checks, because completePairingIfReady takes its presence as proof of
    // a verified host key and passes that key to seal.
    peerIdentityClaim_ = claim;
    completePairingIfReady();
}

// Safe to call after any step, since it returns until nothing is missing. On the PIN route, a
// confirmation arriving first returns for lack of a claim; the claim then leads to
// AwaitingLocalApproval; approveOnQueue grants the approval and calls again, which seals. The
// isSealing test keeps a later call from sending the last frames twice.
void ReceiverPairingSession::completePairingIfReady() {
    if (channel_.isSealing() || !pinAuthenticated_ || !peerConfirmationReceived_ || !peerHello_ ||
        !peerIdentityClaim_) {
        return;
    }
    if (!localApprovalGranted_) {
        // Asks the user once, even if this point is reached again before the answer.
        if (!approvalRequested_) {
            approvalRequested_ = true;
            channel_.publish(PairingSessionState::AwaitingLocalApproval{peerHello_->deviceName});
        }
        return;
    }
    // An error here propagates to the caller, which ends the connection: a
    // half-finished pairing must not be left open.
    auto confirmation = context_.makeConfirmation();
    auto claim = context_.makeIdentityClaim(identity_);
    // The last two clear frames are queued in the same step as the switch, so
    // the host's first sealed frame, which can only follow them, always finds
    // this end sealed.
    std::vector<ControlMessage> lastClear;
    lastClear.push_back(control_message::pairing(std::move(confirmation)));
    lastClear.push_back(control_message::pairing(std::move(claim)));
    channel_.seal(SessionRole::receiver, context_.establishedSecrets(), *peerHello_,
                  peerIdentityClaim_->signingPublicKey, std::move(lastClear));
}

}  // namespace quorvel
