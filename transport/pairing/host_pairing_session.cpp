#include "transport/pairing/host_pairing_session.hpp"

#include "core/crypto/domain_labels.hpp"
#include "core/pairing/pairing_error.hpp"
#include "core/pairing/secure_disconnect_reason.hpp"
#include "transport/control/control_failure_text.hpp"
#include "transport/control/control_message_cases.hpp"

namespace quorvel {

namespace {

constexpr std::int64_t kProtocolVersion = PairingHello::currentProtocolVersion;
constexpr double kDisconnectGraceSeconds = 0.5;

[[noreturn]] void refuse(PairingErrorCase error = PairingErrorCase::unexpectedHandshakeMessage) {
    throw PairingError(error);
}

void require(bool condition) {
    if (!condition) refuse();
}

}  // namespace

std::shared_ptr<HostPairingSession> HostPairingSession::make(
    std::shared_ptr<ControlConnection> control, std::shared_ptr<TaskRunner> stateQueue,
    DeviceID deviceID, std::string deviceName, DeviceIdentity identity,
    TrustedSigningKeyProvider trustedSigningKeyProvider, bool requiresTrustedResumption) {
    PairingContext context(SessionRole::host, deviceID, std::move(deviceName));
    auto session = std::make_shared<HostPairingSession>(
        std::move(control), std::move(stateQueue), std::move(context), std::move(identity),
        std::move(trustedSigningKeyProvider), requiresTrustedResumption);
    session->bindControlCallbacks();
    return session;
}

HostPairingSession::HostPairingSession(std::shared_ptr<ControlConnection> control,
                                       std::shared_ptr<TaskRunner> stateQueue,
                                       PairingContext context, DeviceIdentity identity,
                                       TrustedSigningKeyProvider trustedSigningKeyProvider,
                                       bool requiresTrustedResumption)
    : control_(std::move(control)),
      stateQueue_(std::move(stateQueue)),
      context_(std::move(context)),
      identity_(std::move(identity)),
      trustedSigningKeyProvider_(std::move(trustedSigningKeyProvider)),
      requiresTrustedResumption_(requiresTrustedResumption),
      attemptLimiter_(PairingAttemptLimiter::forSession(stateQueue_->now())) {}

void HostPairingSession::bindControlCallbacks() {
    std::weak_ptr<HostPairingSession> weak = weak_from_this();
    control_->onStateChange = [weak](ControlConnectionState state) {
        auto self = weak.lock();
        if (!self) return;
        self->stateQueue_->post([weak, state = std::move(state)] {
            if (auto self = weak.lock()) self->handleControlState(state);
        });
    };
    control_->onMessage = [weak](ControlMessage message) {
        auto self = weak.lock();
        if (!self) return;
        auto receivedAt = self->control_->queue().now();
        self->stateQueue_->post([weak, message = std::move(message), receivedAt]() mutable {
            if (auto self = weak.lock()) self->handleMessage(std::move(message), receivedAt);
        });
    };
    control_->onError = [weak](std::exception_ptr error) {
        auto self = weak.lock();
        if (!self) return;
        self->stateQueue_->post([weak, error] {
            if (auto self = weak.lock()) self->handleControlError(error);
        });
    };
    control_->onRoundTripMeasurement = [weak](double milliseconds) {
        auto self = weak.lock();
        if (!self) return;
        self->stateQueue_->post([weak, milliseconds] {
            auto self = weak.lock();
            if (self && self->onRoundTripMeasurement) self->onRoundTripMeasurement(milliseconds);
        });
    };
}

// --- public operations -------------------------------------------------------

void HostPairingSession::start() {
    stateQueue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->publish(PairingSessionState::Connecting{});
        self->control_->start();
    });
}

void HostPairingSession::submitPairingCode(std::string typedCode) {
    stateQueue_->post([weak = weak_from_this(), typedCode = std::move(typedCode)] {
        if (auto self = weak.lock()) self->submitOnQueue(typedCode);
    });
}

void HostPairingSession::cancel() {
    stateQueue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->control_->cancel();
    });
}

void HostPairingSession::disconnect(std::string reason) {
    auto sanitized = SecureDisconnectReason::sanitized(reason);
    stateQueue_->post([self = shared_from_this(), sanitized = std::move(sanitized)] {
        if (self->paired_) {
            self->control_->sendFinalMessage(control_message::disconnect(sanitized),
                                             kDisconnectGraceSeconds);
        } else {
            self->control_->cancel();
        }
    });
}

void HostPairingSession::sendSecureMessage(ControlMessage message) {
    stateQueue_->post([weak = weak_from_this(), message = std::move(message)]() mutable {
        auto self = weak.lock();
        if (self && self->paired_) self->control_->send(std::move(message));
    });
}

// --- connection events ---------------------------------------------------------

void HostPairingSession::publish(PairingSessionState::Value state) {
    if (onStateChange) onStateChange(PairingSessionState{std::move(state)});
}

void HostPairingSession::reportTermination(std::string reason) {
    if (terminationReported_) return;
    terminationReported_ = true;
    if (onTerminated) onTerminated(std::move(reason));
}

void HostPairingSession::handleControlState(const ControlConnectionState& state) {
    switch (state.kind) {
        case ControlConnectionState::Kind::setup:
        case ControlConnectionState::Kind::waiting:
            return;
        case ControlConnectionState::Kind::ready:
            // The receiver speaks first, with its commitment.
            publish(PairingSessionState::WaitingForPeer{});
            return;
        case ControlConnectionState::Kind::failed:
            publish(PairingSessionState::Failed{state.message});
            reportTermination(state.message);
            return;
        case ControlConnectionState::Kind::cancelled:
            reportTermination(pairing_text::kConnectionEnded);
            return;
    }
}

void HostPairingSession::handleControlError(const std::exception_ptr& error) {
    auto text = failureDescription(error);
    publish(PairingSessionState::Failed{text});
    reportTermination(text);
}

void HostPairingSession::failAndCancel(std::string text) {
    publish(PairingSessionState::Failed{std::move(text)});
    control_->cancel();
}

// --- the handshake ---------------------------------------------------------------

void HostPairingSession::handleMessage(ControlMessage message,
                                       std::uint64_t receivedAtNanoseconds) {
    if (paired_ && !control_message::isHandshakeMessage(message)) {
        auto peerID = peerHello_->deviceID;
        if (onSecureMessage) onSecureMessage(peerID, message);
        if (onSecureMessageWithReceiveTime) {
            onSecureMessageWithReceiveTime(peerID, std::move(message), receivedAtNanoseconds);
        }
        return;
    }
    try {
        handleHandshakeMessage(message);
    } catch (...) {
        failAndCancel(failureDescription(std::current_exception()));
        return;
    }
    // Only now may the connection parse the next frame: a switch this message
    // triggered was queued on the connection before this.
    control_->resumeReading();
}

void HostPairingSession::handleHandshakeMessage(const ControlMessage& message) {
    using control_message::asPairing;
    if (auto* commitment = asPairing<PairingCommitment>(message)) {
        require(!peerCommitment_ && !peerHello_ && !helloSent_ &&
                commitment->role == SessionRole::receiver &&
                commitment->protocolVersion == kProtocolVersion);
        peerCommitment_ =
            PairingCommitment{kProtocolVersion, SessionRole::receiver, commitment->digest};
        helloSent_ = true;
        control_->send(control_message::pairing(context_.makeHello()));
    } else if (auto* hello = asPairing<PairingHello>(message)) {
        require(helloSent_ && !peerHello_ && peerCommitment_ &&
                hello->role == SessionRole::receiver);
        context_.verifyPeerHello(*hello, *peerCommitment_);
        peerHello_ = *hello;
        context_.deriveHandshake(*hello);
    } else if (auto* request = asPairing<TrustedResumptionRequest>(message)) {
        handleTrustedResumptionRequest(*request);
    } else if (auto* response = asPairing<PairingPINResponse>(message)) {
        require(!paired_ && pinAttemptPending_ && !pinAuthenticated_);
        if (response->protocolVersion != kProtocolVersion) {
            refuse(PairingErrorCase::protocolVersionMismatch);
        }
        handlePINResponse(*response);
    } else if (auto* confirmation = asPairing<PairingConfirmation>(message)) {
        require(!paired_ && !peerConfirmationReceived_ && pinAuthenticated_);
        context_.verifyConfirmation(*confirmation);
        peerConfirmationReceived_ = true;
        completePairingIfReady();
    } else if (auto* claim = asPairing<IdentityClaim>(message)) {
        require(!paired_ && !peerIdentityClaim_ && pinAuthenticated_);
        context_.verifyIdentityClaim(*claim);
        peerIdentityClaim_ = *claim;
        completePairingIfReady();
    } else {
        // A resumption response or code proof (host-sent kinds), a pairing
        // message after pairing, or any other message before it.
        refuse();
    }
}

void HostPairingSession::handleTrustedResumptionRequest(const TrustedResumptionRequest& request) {
    require(request.protocolVersion == kProtocolVersion && peerHello_ &&
            !trustedResumptionRequestReceived_ && !pinAuthenticated_ && !paired_);
    trustedResumptionRequestReceived_ = true;
    if (!request.proof) {
        if (requiresTrustedResumption_) {
            failAndCancel(pairing_text::kResumptionProofMissing);
        } else {
            decline();
        }
        return;
    }
    auto key = trustedSigningKeyProvider_ ? trustedSigningKeyProvider_(peerHello_->deviceID)
                                          : std::optional<Bytes>{};
    if (!key) {
        if (requiresTrustedResumption_) {
            failAndCancel(pairing_text::kTrustRecordMissing);
        } else {
            decline();
        }
        return;
    }
    context_.acceptTrustedResumptionProof(*request.proof, *key);
    pinAuthenticated_ = true;
    publish(PairingSessionState::Resuming{peerHello_->deviceName});
    auto proof = context_.makeTrustedResumptionProof(identity_);
    control_->send(
        control_message::pairing(TrustedResumptionResponse{kProtocolVersion, true, proof}));
    control_->send(control_message::pairing(context_.makeConfirmation()));
    control_->send(control_message::pairing(context_.makeIdentityClaim(identity_)));
    completePairingIfReady();
}

void HostPairingSession::decline() {
    control_->send(
        control_message::pairing(TrustedResumptionResponse{kProtocolVersion, false, std::nullopt}));
    publish(PairingSessionState::AwaitingCodeEntry{peerHello_->deviceName});
}

void HostPairingSession::submitOnQueue(const std::string& typedCode) {
    if (!peerHello_ || pinAttemptPending_ || pinAuthenticated_ || paired_) return;
    if (!attemptLimiter_.allowsAttempt(stateQueue_->now())) {
        failAndCancel(pairing_text::kAttemptRefused);
        return;
    }
    std::optional<PairingPINProof> proof;
    try {
        proof = context_.makePINProof(typedCode);
    } catch (const PairingError&) {
        attemptLimiter_.recordFailure(stateQueue_->now());
        if (attemptLimiter_.allowsAttempt(stateQueue_->now())) {
            publish(PairingSessionState::Failed{pairing_text::kCodeMismatch});
        } else {
            failAndCancel(pairing_text::kAttemptsExhausted);
        }
        return;
    } catch (...) {
        failAndCancel(failureDescription(std::current_exception()));
        return;
    }
    pinAttemptPending_ = true;
    publish(PairingSessionState::Verifying{});
    control_->send(control_message::pairing(*proof));
}

void HostPairingSession::handlePINResponse(const PairingPINResponse& response) {
    bool accepted = context_.verifyPINResponse(response);
    pinAttemptPending_ = false;
    if (!accepted) {
        attemptLimiter_.recordFailure(stateQueue_->now());
        if (attemptLimiter_.allowsAttempt(stateQueue_->now())) {
            publish(PairingSessionState::Failed{pairing_text::kCodeMismatch});
        } else {
            failAndCancel(pairing_text::kAttemptsExhausted);
        }
        return;
    }
    attemptLimiter_.reset(stateQueue_->now());
    pinAuthenticated_ = true;
    publish(PairingSessionState::Verifying{});
    control_->send(control_message::pairing(context_.makeConfirmation()));
    control_->send(control_message::pairing(context_.makeIdentityClaim(identity_)));
    completePairingIfReady();
}

void HostPairingSession::completePairingIfReady() {
    if (paired_ || encryptionRequested_ || !pinAuthenticated_ || !peerConfirmationReceived_ ||
        !peerHello_ || !peerIdentityClaim_) {
        return;
    }
    auto secrets = context_.establishedSecrets();
    DirectionalSessionKeys keys(secrets.sessionKey, secrets.transcriptHash);
    PairedPeer peer{peerHello_->deviceID, peerHello_->deviceName,
                    peerIdentityClaim_->signingPublicKey, keys};
    encryptionRequested_ = true;
    control_->activateEncryption(
        keys.hostToReceiverControl, keys.receiverToHostControl,
        domain_labels::kHostControlNoncePrefix, domain_labels::kReceiverControlNoncePrefix,
        [weak = weak_from_this(), queue = stateQueue_, peer = std::move(peer)] {
            queue->post([weak, peer] {
                if (auto self = weak.lock()) self->finishPairing(peer);
            });
        });
}

void HostPairingSession::finishPairing(PairedPeer peer) {
    if (!encryptionRequested_ || paired_ || terminationReported_) return;
    paired_ = true;
    publish(PairingSessionState::Paired{peer.id, peer.name});
    if (onPaired) onPaired(std::move(peer));
}

}  // namespace quorvel
