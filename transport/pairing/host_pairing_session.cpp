/*
 * Runs the host's side of a pairing handshake as a step machine: a message from the receiver has
 * to fit the current step, is checked with the pairing context, and moves the step on. The path
 * goes through commitment, hello and resumption request, then either straight to the exchange of
 * final proofs or first through a typed code, and both routes meet again before the channel is
 * sealed. A typed code leaves the state queue to be stretched on a worker and returns as a posted
 * result, with the step holding off further codes meanwhile. The step, the attempt limiter and the
 * stored peer messages carry no lock, so the handshake has to stay on the state queue.
 */
#include "transport/pairing/host_pairing_session.hpp"

#include <utility>

#include "core/runtime/bind_weak.hpp"
#include "transport/control/control_message_cases.hpp"

namespace quorvel {

std::shared_ptr<HostPairingSession> HostPairingSession::make(
    std::shared_ptr<ControlConnection> control, std::shared_ptr<TaskRunner> stateQueue,
    DeviceID deviceID, std::string deviceName, DeviceIdentity identity,
    TrustedSigningKeyProvider trustedSigningKeyProvider, bool requiresTrustedResumption,
    std::shared_ptr<BlockingWorker> codeWorker) {
    PairingContext context(SessionRole::host, deviceID, std::move(deviceName));
    auto session = std::make_shared<HostPairingSession>(
        std::move(control), std::move(stateQueue), std::move(context), std::move(identity),
        std::move(trustedSigningKeyProvider), requiresTrustedResumption, std::move(codeWorker));
    // The pointer shares ownership with the session but points at its member channel, so whoever
    // holds the channel holds the whole session. This needs the session's control block, which
    // does not exist yet inside the constructor, hence the separate step here.
    session->channel_.bind(std::shared_ptr<PairingChannel>(session, &session->channel_));
    return session;
}

// Members initialise in the order the class declares them: the limiter reads the clock through
// `stateQueue` before `channel_`, declared last, moves that pointer away. Declaring `channel_`
// earlier would leave the limiter a null queue.
HostPairingSession::HostPairingSession(std::shared_ptr<ControlConnection> control,
                                       std::shared_ptr<TaskRunner> stateQueue,
                                       PairingContext context, DeviceIdentity identity,
                                       TrustedSigningKeyProvider trustedSigningKeyProvider,
                                       bool requiresTrustedResumption,
                                       std::shared_ptr<BlockingWorker> codeWorker)
    : context_(std::move(context)),
      identity_(std::move(identity)),
      trustedSigningKeyProvider_(std::move(trustedSigningKeyProvider)),
      requiresTrustedResumption_(requiresTrustedResumption),
      codeWorker_(std::move(codeWorker)),
      attemptLimiter_(PairingAttemptLimiter::forSession(stateQueue->now())),
      channel_(std::move(control), std::move(stateQueue), *this, *this) {}

void HostPairingSession::submitPairingCode(std::string typedCode) {
    channel_.stateQueue()->post(
        bindWeak(weak_from_this(), &HostPairingSession::submitOnQueue, std::move(typedCode)));
}

// --- the handshake ---------------------------------------------------------------

std::optional<HostPairingSession::Step> HostPairingSession::nextStep(Step step, Input input) {
    // Pure lookup with no side effects, so requireTurn() can ask whether a move exists without
    // making it.
    switch (step) {
        case Step::awaitingCommitment:
            if (input == Input::commitment) return Step::awaitingHello;
            break;
        case Step::awaitingHello:
            if (input == Input::hello) return Step::awaitingResumptionRequest;
            break;
        case Step::awaitingResumptionRequest:
            // An accepted resumption skips the three code steps and lands where an accepted code
            // would.
            if (input == Input::resumptionAccepted) return Step::awaitingPeerProofs;
            if (input == Input::resumptionDeclined) return Step::awaitingCode;
            if (input == Input::resumptionRefused) return Step::refused;
            break;
        case Step::awaitingCode:
            if (input == Input::codeTaken) return Step::derivingCode;
            break;
        case Step::derivingCode:
            if (input == Input::codeStretched) return Step::awaitingCodeAnswer;
            if (input == Input::codeUnusable) return Step::awaitingCode;
            break;
        case Step::awaitingCodeAnswer:
            if (input == Input::codeAccepted) return Step::awaitingPeerProofs;
            if (input == Input::codeRejected) return Step::awaitingCode;
            break;
        case Step::awaitingPeerProofs:
            // The two proofs may come in either order, but not twice: after a confirmation the
            // step is awaitingPeerClaim, which has no entry for a second confirmation, so a repeat
            // is out of turn.
            if (input == Input::confirmation) return Step::awaitingPeerClaim;
            if (input == Input::identityClaim) return Step::awaitingPeerConfirmation;
            break;
        case Step::awaitingPeerClaim:
            if (input == Input::identityClaim) return Step::sealing;
            break;
        case Step::awaitingPeerConfirmation:
            if (input == Input::confirmation) return Step::sealing;
            break;
        case Step::sealing:
        case Step::refused:
            break;
    }
    return std::nullopt;
}

void HostPairingSession::requireTurn(Input input) const {
    requireHandshakeTurn(nextStep(step_, input).has_value());
}

// The step is written only after the move is known to exist; requireHandshakeTurn() must not
// return on false, since the optional is dereferenced right after it.
void HostPairingSession::advance(Input input) {
    QUORVEL_ASSERT_ON_QUEUE(*channel_.stateQueue());
    auto next = nextStep(step_, input);
    requireHandshakeTurn(next.has_value());
    step_ = *next;
}

void HostPairingSession::connectionReady() {
    // The receiver speaks first, with its commitment.
}

void HostPairingSession::handleHandshakeMessage(const ControlMessage& message) {
    using control_message::asPairing;
    if (auto* commitment = asPairing<PairingCommitment>(message)) {
        // The turn is checked before any field is looked at or stored, so a second commitment
        // cannot replace the first.
        requireTurn(Input::commitment);
        requireHandshakeTurn(commitment->role == SessionRole::receiver &&
                             commitment->protocolVersion == kPairingProtocolVersion);
        peerCommitment_ =
            PairingCommitment{kPairingProtocolVersion, SessionRole::receiver, commitment->digest};
        advance(Input::commitment);
        // The host's hello leaves only after the receiver's commitment is stored, so the receiver
        // is bound to its own hello before it sees this one.
        channel_.send(control_message::pairing(context_.makeHello()));
    } else if (auto* hello = asPairing<PairingHello>(message)) {
        requireTurn(Input::hello);
        requireHandshakeTurn(hello->role == SessionRole::receiver);
        // The commitment is present here because awaitingHello is reached only through the branch
        // above. The hello is verified before it is stored or used to derive anything.
        context_.verifyPeerHello(*hello, *peerCommitment_);
        peerHello_ = *hello;
        context_.deriveHandshake(*hello);
        advance(Input::hello);
    } else if (auto* request = asPairing<TrustedResumptionRequest>(message)) {
        handleTrustedResumptionRequest(*request);
    } else if (auto* response = asPairing<PairingPINResponse>(message)) {
        // The step is compared directly because the input is not known yet: the same message
        // becomes codeAccepted or codeRejected once it is verified.
        requireHandshakeTurn(step_ == Step::awaitingCodeAnswer);
        if (response->protocolVersion != kPairingProtocolVersion) {
            refuseHandshakeMessage(PairingErrorCase::protocolVersionMismatch);
        }
        handlePINResponse(*response);
    } else if (auto* confirmation = asPairing<PairingConfirmation>(message)) {
        requireTurn(Input::confirmation);
        context_.verifyConfirmation(*confirmation);
        advance(Input::confirmation);
        // True only when the claim came first: claim, awaitingPeerConfirmation, confirmation,
        // sealing. With the confirmation first, the step is now awaitingPeerClaim and the claim's
        // branch seals instead.
        if (step_ == Step::sealing) seal();
    } else if (auto* claim = asPairing<IdentityClaim>(message)) {
        requireTurn(Input::identityClaim);
        context_.verifyIdentityClaim(*claim);
        peerIdentityClaim_ = *claim;
        advance(Input::identityClaim);
        if (step_ == Step::sealing) seal();
    } else {
        // A resumption response or code proof (host-sent kinds), a pairing
        // message after pairing, or any other message before it.
        refuseHandshakeMessage();
    }
}

void HostPairingSession::handleTrustedResumptionRequest(const TrustedResumptionRequest& request) {
    requireHandshakeTurn(request.protocolVersion == kPairingProtocolVersion &&
                         step_ == Step::awaitingResumptionRequest);
    if (!request.proof) {
        declineOrEnd(pairing_text::kResumptionProofMissing);
        return;
    }
    // Without a provider the lookup counts as "no key stored", which leads to the code or, where
    // resumption is required, to the end.
    auto lookup = trustedSigningKeyProvider_ ? trustedSigningKeyProvider_(peerHello_->deviceID)
                                             : TrustedSigningKeyLookup{std::nullopt};
    // A failed lookup ends the pairing even where resumption is optional; it is not treated like a
    // missing key, so no code is asked for.
    if (auto* failure = std::get_if<Failure>(&lookup)) {
        advance(Input::resumptionRefused);
        channel_.failAndCancel(*failure);
        return;
    }
    const auto& key = std::get<std::optional<Bytes>>(lookup);
    if (!key) {
        declineOrEnd(pairing_text::kTrustRecordMissing);
        return;
    }
    // The proof is checked against the stored key before the step moves or anything is published.
    context_.acceptTrustedResumptionProof(*request.proof, *key);
    advance(Input::resumptionAccepted);
    earlyCode_.reset();
    channel_.publish(PairingSessionState::Resuming{peerHello_->deviceName});
    auto proof = context_.makeTrustedResumptionProof(identity_);
    // The answer to the request goes first, then the confirmation and claim that the code route
    // sends after an accepted code.
    channel_.send(
        control_message::pairing(TrustedResumptionResponse{kPairingProtocolVersion, true, proof}));
    channel_.send(control_message::pairing(context_.makeConfirmation()));
    channel_.send(control_message::pairing(context_.makeIdentityClaim(identity_)));
}

// Without a usable resumption the code decides, unless this route demands a
// resumption, which then ends here.
void HostPairingSession::declineOrEnd(const char* textWhenRequired) {
    if (requiresTrustedResumption_) {
        advance(Input::resumptionRefused);
        channel_.failAndCancel(textWhenRequired);
        return;
    }
    channel_.send(control_message::pairing(
        TrustedResumptionResponse{kPairingProtocolVersion, false, std::nullopt}));
    // The step has to be awaitingCode before the early code is submitted below; in the previous
    // step submitOnQueue() would just store it again.
    advance(Input::resumptionDeclined);
    channel_.publish(PairingSessionState::AwaitingCodeEntry{peerHello_->deviceName});
    // The exchange empties the slot, so an early code is tried once and a wrong one is not
    // replayed.
    if (auto code = std::exchange(earlyCode_, std::nullopt)) submitOnQueue(*code);
}

void HostPairingSession::submitOnQueue(const std::string& typedCode) {
    QUORVEL_ASSERT_ON_QUEUE(*channel_.stateQueue());
    switch (step_) {
        case Step::awaitingCommitment:
        case Step::awaitingHello:
        case Step::awaitingResumptionRequest:
            // Checked once the host declined the resumption; a resumption
            // that succeeds drops it, a failure ends the session.
            earlyCode_ = typedCode;
            return;
        case Step::awaitingCode:
            break;
        default:
            // Stretching or proving a code already, past the code, or refused.
            return;
    }
    // Asked before any stretching, so a code over the limit costs no worker time.
    if (!attemptLimiter_.allowsAttempt(channel_.stateQueue()->now())) {
        channel_.failAndCancel(pairing_text::kAttemptRefused);
        return;
    }
    std::optional<PairingContext::CodeDerivation> derivation;
    // runStep() hands back what the step throws as a Failure. The step is still awaitingCode here,
    // so after a counted failure the user can type again.
    if (auto failure = channel_.runStep(
            [&] { derivation.emplace(context_.prepareCodeDerivation(typedCode)); })) {
        handleCodeFailure(*failure);
        return;
    }
    // Moved before the job is posted: a second code typed during the stretching finds derivingCode
    // and is dropped.
    advance(Input::codeTaken);
    if (!codeWorker_) codeWorker_ = std::make_shared<BlockingWorker>();
    // The job holds neither the session nor its queue: a session let go
    // meanwhile is not kept, nor ended, on the worker's thread.
    codeWorker_->post([derivation = std::move(*derivation),
                       queue = std::weak_ptr<TaskRunner>(channel_.stateQueue()),
                       weak = weak_from_this()] {
        auto outcome = std::make_shared<CodeDerivationOutcome>();
        try {
            outcome->secrets = derivation.derive();
        } catch (...) {
            // The exception is carried back as a value and rethrown on the state queue, where its
            // kind decides whether it costs an attempt.
            outcome->error = std::current_exception();
        }
        if (auto stateQueue = queue.lock()) {
            stateQueue->post(bindWeak(weak, &HostPairingSession::finishCodeDerivation, outcome));
        }
    });
}

void HostPairingSession::finishCodeDerivation(
    const std::shared_ptr<CodeDerivationOutcome>& outcome) {
    QUORVEL_ASSERT_ON_QUEUE(*channel_.stateQueue());
    // The session may have ended while the worker was busy, with the step still at derivingCode;
    // nothing may be sent or counted then.
    if (channel_.hasEnded()) return;
    std::optional<PairingPINProof> proof;
    if (auto failure = channel_.runStep([&] {
            // Rethrowing inside the step gives a worker's error and one from makePINProof() the
            // same handling.
            if (outcome->error) std::rethrow_exception(outcome->error);
            proof = context_.makePINProof(std::move(*outcome->secrets));
        })) {
        // Back to awaitingCode first, so that a retry is taken once the failure has been
        // published.
        advance(Input::codeUnusable);
        handleCodeFailure(*failure);
        return;
    }
    advance(Input::codeStretched);
    channel_.publish(PairingSessionState::Verifying{});
    channel_.send(control_message::pairing(*proof));
}

// A code that is not six digits, or one the context cannot use, is a failed
// attempt like a wrong one.
void HostPairingSession::handleCodeFailure(const Failure& failure) {
    // Only pairing errors use up an attempt; another kind of failure ends the session without
    // being counted.
    if (failure.caseOf<PairingErrorCase>()) {
        recordFailedCode();
    } else {
        channel_.failAndCancel(failure);
    }
}

void HostPairingSession::recordFailedCode() {
    // Recorded before the limiter is asked, so the failure that uses up the last attempt ends the
    // session at once instead of at the next code. Callers have the step at awaitingCode by now,
    // which keeps the session open for another code after Failed is published.
    attemptLimiter_.recordFailure(channel_.stateQueue()->now());
    if (attemptLimiter_.allowsAttempt(channel_.stateQueue()->now())) {
        channel_.publish(PairingSessionState::Failed{pairing_text::kCodeMismatch});
    } else {
        channel_.failAndCancel(pairing_text::kAttemptsExhausted);
    }
}

void HostPairingSession::handlePINResponse(const PairingPINResponse& response) {
    bool accepted = context_.verifyPINResponse(response);
    if (!accepted) {
        advance(Input::codeRejected);
        recordFailedCode();
        return;
    }
    advance(Input::codeAccepted);
    attemptLimiter_.reset(channel_.stateQueue()->now());
    channel_.publish(PairingSessionState::Verifying{});
    channel_.send(control_message::pairing(context_.makeConfirmation()));
    channel_.send(control_message::pairing(context_.makeIdentityClaim(identity_)));
}

// Both of the receiver's proofs are in: the secrets are final.
void HostPairingSession::seal() {
    // Both optionals are set: sealing cannot be reached without passing the hello and the identity
    // claim, and each is stored before its advance().
    channel_.seal(SessionRole::host, context_.establishedSecrets(), *peerHello_,
                  peerIdentityClaim_->signingPublicKey);
}

}  // namespace quorvel
