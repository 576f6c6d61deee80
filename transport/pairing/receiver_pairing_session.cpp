#include "transport/pairing/receiver_pairing_session.hpp"

#include "core/crypto/constant_time.hpp"
#include "core/crypto/domain_labels.hpp"
#include "core/crypto/sha256.hpp"
#include "core/pairing/pairing_error.hpp"
#include "core/pairing/qr_pairing_invitation_error.hpp"
#include "core/pairing/secure_disconnect_reason.hpp"
#include "transport/control/control_failure_text.hpp"
#include "transport/control/control_message_cases.hpp"
#include "transport/pairing/host_pairing_session.hpp"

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

std::shared_ptr<ReceiverPairingSession> ReceiverPairingSession::make(
    std::shared_ptr<ControlConnection> control, std::shared_ptr<TaskRunner> stateQueue,
    DeviceID deviceID, std::string deviceName, DeviceIdentity identity,
    std::optional<Bytes> expectedHostSigningKeyHash,
    TrustedSigningKeyProvider trustedSigningKeyProvider) {
    if (expectedHostSigningKeyHash && expectedHostSigningKeyHash->size() != kSha256Size) {
        throw QRPairingInvitationError(QRPairingInvitationErrorCase::invalidPayload);
    }
    PairingContext context(SessionRole::receiver, deviceID, std::move(deviceName));
    auto session = std::make_shared<ReceiverPairingSession>(
        std::move(control), std::move(stateQueue), std::move(context), std::move(identity),
        std::move(expectedHostSigningKeyHash), std::move(trustedSigningKeyProvider));
    session->bindControlCallbacks();
    return session;
}

ReceiverPairingSession::ReceiverPairingSession(std::shared_ptr<ControlConnection> control,
                                               std::shared_ptr<TaskRunner> stateQueue,
                                               PairingContext context, DeviceIdentity identity,
                                               std::optional<Bytes> expectedHostSigningKeyHash,
                                               TrustedSigningKeyProvider trustedSigningKeyProvider)
    : control_(std::move(control)),
      stateQueue_(std::move(stateQueue)),
      context_(std::move(context)),
      identity_(std::move(identity)),
      expectedHostSigningKeyHash_(std::move(expectedHostSigningKeyHash)),
      trustedSigningKeyProvider_(std::move(trustedSigningKeyProvider)),
      attemptLimiter_(PairingAttemptLimiter::forSession(stateQueue_->now())) {}

void ReceiverPairingSession::bindControlCallbacks() {
    std::weak_ptr<ReceiverPairingSession> weak = weak_from_this();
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

void ReceiverPairingSession::start() {
    stateQueue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->publish(PairingSessionState::Connecting{});
        self->control_->start();
    });
}

void ReceiverPairingSession::approveLocalConnection() {
    stateQueue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->approvalRequested_ || self->paired_) return;
        self->localApprovalGranted_ = true;
        self->publish(PairingSessionState::Verifying{});
        try {
            self->completePairingIfReady();
        } catch (...) {
            self->failAndCancel(failureDescription(std::current_exception()));
        }
    });
}

void ReceiverPairingSession::rejectLocalConnection() {
    stateQueue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->approvalRequested_ || self->paired_) return;
        self->failAndCancel(pairing_text::kLocallyRejected);
    });
}

void ReceiverPairingSession::cancel() {
    stateQueue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->control_->cancel();
    });
}

void ReceiverPairingSession::disconnect(std::string reason) {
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

void ReceiverPairingSession::sendSecureMessage(ControlMessage message) {
    stateQueue_->post([weak = weak_from_this(), message = std::move(message)]() mutable {
        auto self = weak.lock();
        if (self && self->paired_) self->control_->send(std::move(message));
    });
}

// --- connection events ---------------------------------------------------------

void ReceiverPairingSession::publish(PairingSessionState::Value state) {
    if (onStateChange) onStateChange(PairingSessionState{std::move(state)});
}

void ReceiverPairingSession::reportTermination(std::string reason) {
    if (terminationReported_) return;
    terminationReported_ = true;
    if (onTerminated) onTerminated(std::move(reason));
}

void ReceiverPairingSession::handleControlState(const ControlConnectionState& state) {
    switch (state.kind) {
        case ControlConnectionState::Kind::setup:
        case ControlConnectionState::Kind::waiting:
            return;
        case ControlConnectionState::Kind::ready:
            publish(PairingSessionState::WaitingForPeer{});
            if (commitmentSent_) {
                failAndCancel(failureDescription(std::make_exception_ptr(
                    PairingError(PairingErrorCase::unexpectedHandshakeMessage))));
                return;
            }
            commitmentSent_ = true;
            try {
                control_->send(control_message::pairing(context_.makeHelloWithCommitment()));
            } catch (...) {
                failAndCancel(failureDescription(std::current_exception()));
            }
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

void ReceiverPairingSession::handleControlError(const std::exception_ptr& error) {
    auto text = failureDescription(error);
    publish(PairingSessionState::Failed{text});
    reportTermination(text);
}

void ReceiverPairingSession::failAndCancel(std::string text) {
    publish(PairingSessionState::Failed{std::move(text)});
    control_->cancel();
}

// --- the handshake ---------------------------------------------------------------

void ReceiverPairingSession::handleMessage(ControlMessage message,
                                           std::uint64_t receivedAtNanoseconds) {
    if (paired_ && peerHello_ && !control_message::isHandshakeMessage(message)) {
        auto hostID = peerHello_->deviceID;
        if (onSecureMessage) onSecureMessage(hostID, message);
        if (onSecureMessageWithReceiveTime) {
            onSecureMessageWithReceiveTime(hostID, std::move(message), receivedAtNanoseconds);
        }
        return;
    }
    try {
        handleHandshakeMessage(message);
    } catch (...) {
        failAndCancel(failureDescription(std::current_exception()));
        return;
    }
    control_->resumeReading();
}

void ReceiverPairingSession::handleHandshakeMessage(const ControlMessage& message) {
    using control_message::asPairing;
    if (auto* hello = asPairing<PairingHello>(message)) {
        require(commitmentSent_ && !peerHello_ && hello->role == SessionRole::host);
        handleHostHello(*hello);
    } else if (auto* response = asPairing<TrustedResumptionResponse>(message)) {
        require(response->protocolVersion == kProtocolVersion && trustedResumptionRequestSent_ &&
                !pinAuthenticated_ && !paired_ && peerHello_);
        handleTrustedResumptionResponse(*response);
    } else if (auto* proof = asPairing<PairingPINProof>(message)) {
        require(!pinAuthenticated_ && !paired_);
        if (proof->protocolVersion != kProtocolVersion) {
            refuse(PairingErrorCase::protocolVersionMismatch);
        }
        handlePINProof(*proof);
    } else if (auto* confirmation = asPairing<PairingConfirmation>(message)) {
        require(!paired_ && pinAuthenticated_ && !peerConfirmationReceived_);
        context_.verifyConfirmation(*confirmation);
        peerConfirmationReceived_ = true;
        completePairingIfReady();
    } else if (auto* claim = asPairing<IdentityClaim>(message)) {
        require(!paired_ && pinAuthenticated_ && !peerIdentityClaim_);
        handleHostIdentityClaim(*claim);
    } else {
        // Host-bound kinds, a pairing message after pairing, or any other
        // message before it.
        refuse();
    }
}

void ReceiverPairingSession::handleHostHello(const PairingHello& hello) {
    peerHello_ = hello;
    auto handshake = context_.deriveHandshake(hello);
    if (!handshake.displayedCode) refuse(PairingErrorCase::handshakeNotDerived);
    pairingCode_ = handshake.displayedCode;
    control_->send(control_message::pairing(context_.makeHello()));
    trustedHostSigningKey_ =
        trustedSigningKeyProvider_ ? trustedSigningKeyProvider_(hello.deviceID) : std::nullopt;
    std::optional<TrustedResumptionProof> proof;
    if (trustedHostSigningKey_) proof = context_.makeTrustedResumptionProof(identity_);
    trustedResumptionRequestSent_ = true;
    trustedResumptionOffered_ = proof.has_value();
    control_->send(control_message::pairing(TrustedResumptionRequest{kProtocolVersion, proof}));
    if (trustedResumptionOffered_) {
        publish(PairingSessionState::Resuming{hello.deviceName});
    } else {
        publish(PairingSessionState::DisplayingCode{*pairingCode_});
    }
}

void ReceiverPairingSession::handleTrustedResumptionResponse(
    const TrustedResumptionResponse& response) {
    if (!response.accepted) {
        if (response.proof) refuse(PairingErrorCase::invalidTrustedResumptionProof);
        if (!pairingCode_) {
            failAndCancel(pairing_text::kNoResumptionNoCode);
            return;
        }
        publish(PairingSessionState::DisplayingCode{*pairingCode_});
        return;
    }
    if (!trustedResumptionOffered_ || !response.proof || !trustedHostSigningKey_) {
        refuse(PairingErrorCase::invalidTrustedResumptionProof);
    }
    context_.acceptTrustedResumptionProof(*response.proof, *trustedHostSigningKey_);
    pinAuthenticated_ = true;
    // A trusted resumption needs no approval on the receiver.
    localApprovalGranted_ = true;
    publish(PairingSessionState::Resuming{peerHello_->deviceName});
    completePairingIfReady();
}

void ReceiverPairingSession::handlePINProof(const PairingPINProof& proof) {
    if (!attemptLimiter_.allowsAttempt(stateQueue_->now())) {
        control_->send(control_message::pairing(context_.makePINResponse(false)));
        failAndCancel(pairing_text::kAttemptRefused);
        return;
    }
    try {
        context_.verifyPINProof(proof);
    } catch (const PairingError& error) {
        if (error.errorCase() != PairingErrorCase::invalidPINProof) throw;
        attemptLimiter_.recordFailure(stateQueue_->now());
        control_->send(control_message::pairing(context_.makePINResponse(false)));
        if (attemptLimiter_.allowsAttempt(stateQueue_->now())) {
            if (pairingCode_) publish(PairingSessionState::DisplayingCode{*pairingCode_});
        } else {
            failAndCancel(pairing_text::kAttemptsExhausted);
        }
        return;
    }
    pinAuthenticated_ = true;
    attemptLimiter_.reset(stateQueue_->now());
    control_->send(control_message::pairing(context_.makePINResponse(true)));
    completePairingIfReady();
}

void ReceiverPairingSession::handleHostIdentityClaim(const IdentityClaim& claim) {
    context_.verifyIdentityClaim(claim);
    if (expectedHostSigningKeyHash_ &&
        !constantTimeEquals(sha256(claim.signingPublicKey), *expectedHostSigningKeyHash_)) {
        throw QRPairingInvitationError(QRPairingInvitationErrorCase::unexpectedHostIdentity);
    }
    peerIdentityClaim_ = claim;
    completePairingIfReady();
}

void ReceiverPairingSession::completePairingIfReady() {
    if (paired_ || encryptionRequested_ || !pinAuthenticated_ || !peerConfirmationReceived_ ||
        !peerHello_ || !peerIdentityClaim_) {
        return;
    }
    if (!localApprovalGranted_) {
        if (!approvalRequested_) {
            approvalRequested_ = true;
            publish(PairingSessionState::AwaitingLocalApproval{peerHello_->deviceName});
        }
        return;
    }
    // An error here propagates to the caller, which ends the connection: a
    // half-finished pairing must not be left open.
    auto confirmation = context_.makeConfirmation();
    auto claim = context_.makeIdentityClaim(identity_);
    auto secrets = context_.establishedSecrets();
    DirectionalSessionKeys keys(secrets.sessionKey, secrets.transcriptHash);
    PairedPeer peer{peerHello_->deviceID, peerHello_->deviceName,
                    peerIdentityClaim_->signingPublicKey, keys};
    encryptionRequested_ = true;
    // The last two clear frames are queued in the same step as the switch, so
    // the host's first sealed frame, which can only follow them, always finds
    // this end sealed.
    std::vector<ControlMessage> lastClear;
    lastClear.push_back(control_message::pairing(std::move(confirmation)));
    lastClear.push_back(control_message::pairing(std::move(claim)));
    control_->activateEncryption(
        keys.receiverToHostControl, keys.hostToReceiverControl,
        domain_labels::kReceiverControlNoncePrefix, domain_labels::kHostControlNoncePrefix,
        [weak = weak_from_this(), queue = stateQueue_, peer = std::move(peer)] {
            queue->post([weak, peer] {
                if (auto self = weak.lock()) self->finishPairing(peer);
            });
        },
        std::move(lastClear));
}

void ReceiverPairingSession::finishPairing(PairedPeer peer) {
    if (!encryptionRequested_ || paired_ || terminationReported_) return;
    paired_ = true;
    publish(PairingSessionState::Paired{peer.id, peer.name});
    if (onPaired) onPaired(std::move(peer));
}

}  // namespace quorvel
