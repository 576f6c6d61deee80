/*
 * Takes a pairing from the first connection event to sealed traffic and to its single end report.
 * Connection callbacks and public calls hop onto the state queue, where handshake messages run
 * through runStep into the half and secure messages go to the owner. When the half calls seal, the
 * connection answers through finishPairing, which sets pairedPeerID_; from then on that field
 * routes incoming messages and lets outgoing ones through. A failed step publishes its text and
 * cancels, and the connection's own end event then leads to the report. bind must come before the
 * public calls, which reach the channel through self_.
 */
#include "transport/pairing/pairing_channel.hpp"

#include "core/crypto/crypto_error.hpp"
#include "core/crypto/directional_session_keys.hpp"
#include "core/crypto/domain_labels.hpp"
#include "core/crypto/session_crypto_error.hpp"
#include "core/pairing/qr_pairing_invitation_error.hpp"
#include "core/pairing/secure_disconnect_reason.hpp"
#include "core/protocol/protocol_validation_error.hpp"
#include "core/runtime/bind_weak.hpp"
#include "core/support/json_coding.hpp"
#include "transport/control/control_failure.hpp"
#include "transport/control/control_message_cases.hpp"

namespace quorvel {

namespace {

constexpr double kDisconnectGraceSeconds = 0.5;

}  // namespace

// Keeps references to the half and its events without calling either, so a session can pass itself
// while still under construction. Both must outlive the channel.
PairingChannel::PairingChannel(std::shared_ptr<ControlConnection> control,
                               std::shared_ptr<TaskRunner> stateQueue, Handshake& handshake,
                               const PairingSessionEvents& events)
    : control_(std::move(control)),
      stateQueue_(std::move(stateQueue)),
      handshake_(handshake),
      events_(events) {}

void PairingChannel::bind(std::weak_ptr<PairingChannel> self) {
    // Held weakly because the session contains this channel: a strong pointer here would make the
    // session keep itself alive.
    self_ = self;
    control_->onStateChange = bindWeak(stateQueue_, self, &PairingChannel::handleControlState);
    control_->onError = bindWeak(stateQueue_, self, &PairingChannel::handleControlError);
    control_->onRoundTripMeasurement =
        bindWeak(stateQueue_, self, &PairingChannel::reportRoundTrip);
    // The receive time is read on the connection's queue, when the frame is
    // handed over, not when the hop runs. The callback belongs to the
    // connection, which keeps its queue as long as it keeps the callback.
    control_->onMessage = [post = bindWeak(stateQueue_, self, &PairingChannel::handleMessage),
                           connectionQueue = &control_->queue()](ControlMessage message) {
        post(std::move(message), connectionQueue->now());
    };
}

// --- public operations -------------------------------------------------------

void PairingChannel::start() {
    stateQueue_->post([self = self_] {
        if (auto channel = self.lock()) {
            // Published before the connection starts, so it precedes the states that the start
            // brings about.
            channel->publish(PairingSessionState::Connecting{});
            channel->control_->start();
        }
    });
}

void PairingChannel::cancel() {
    stateQueue_->post([self = self_] {
        if (auto channel = self.lock()) {
            // Set here rather than on the connection's cancelled event, so hasEnded() is true at
            // once for work that finishes in between.
            channel->cancelRequested_ = true;
            channel->control_->cancel();
        }
    });
}

void PairingChannel::disconnect(std::string reason) {
    auto sanitized = SecureDisconnectReason::sanitized(reason);
    // Strong: a goodbye issued just before the owner lets go still leaves.
    stateQueue_->post([channel = self_.lock(), sanitized = std::move(sanitized)] {
        if (!channel) return;
        // Only a paired channel can carry the reason to the peer; before pairing the text is
        // dropped and the connection is simply cancelled. The paired branch leaves
        // cancelRequested_ alone, so hasEnded() turns true only when the end is reported or a
        // cancel follows.
        if (channel->isPaired()) {
            channel->control_->sendFinalMessage(control_message::disconnect(sanitized),
                                                kDisconnectGraceSeconds);
        } else {
            channel->cancelRequested_ = true;
            channel->control_->cancel();
        }
    });
}

void PairingChannel::sendSecureMessage(ControlMessage message, bool asJson) {
    stateQueue_->post([self = self_, message = std::move(message), asJson]() mutable {
        auto channel = self.lock();
        // Judged when the hop runs, not when the caller asked: a message posted shortly before
        // pairing completes is still sent if the channel is paired by then.
        if (!channel || !channel->isPaired()) return;
        if (asJson) {
            channel->control_->sendAsJson(std::move(message));
        } else {
            channel->control_->send(std::move(message));
        }
    });
}

void PairingChannel::stopDelivery() {
    std::lock_guard lock(deliveryLock_);
    deliveryStopped_ = true;
}

// --- state queue -----------------------------------------------------------------

void PairingChannel::publish(PairingSessionState::Value state) {
    QUORVEL_ASSERT_ON_QUEUE(*stateQueue_);
    if (events_.onStateChange) events_.onStateChange(PairingSessionState{std::move(state)});
}

void PairingChannel::failAndCancel(const Failure& failure) {
    failAndCancel(failure.userText);
}

void PairingChannel::failAndCancel(std::string text) {
    // The cause goes out before the cancel, because the cancelled event that follows carries only
    // the general text that the connection ended.
    publish(PairingSessionState::Failed{std::move(text)});
    cancelRequested_ = true;
    control_->cancel();
}

void PairingChannel::send(ControlMessage message) {
    control_->send(std::move(message));
}

// Handlers are tried in order, so the one for std::exception has to stay last: placed earlier, it
// would take any listed error derived from it and lose that error's own failure text.
std::optional<Failure> PairingChannel::runStep(const std::function<void()>& step) {
    try {
        step();
        return std::nullopt;
    } catch (const PairingError& error) {
        return failureOf(error);
    } catch (const QRPairingInvitationError& error) {
        return failureOf(error);
    } catch (const ProtocolValidationError& error) {
        return failureOf(error);
    } catch (const SessionCryptoError& error) {
        return failureOf(error);
    } catch (const CryptoError& error) {
        return failureOf(error);
    } catch (const JsonCodingError& error) {
        return failureOf(error);
    } catch (const std::exception& error) {
        // A step of this session throws only the errors above; anything else
        // (a provider's own exception) still ends the pairing, not the host.
        return Failure::make("Error", 0, {}, error.what());
    }
}

void PairingChannel::seal(SessionRole ownRole, const PairingSecrets& secrets,
                          const PairingHello& peerHello, const Bytes& peerSigningKey,
                          std::vector<ControlMessage> lastClear) {
    QUORVEL_ASSERT_ON_QUEUE(*stateQueue_);
    if (encryptionRequested_) return;
    DirectionalSessionKeys keys(secrets.sessionKey, secrets.transcriptHash);
    PairedPeer peer{peerHello.deviceID, peerHello.deviceName, peerSigningKey, keys};
    // Raised before the switch is requested, since finishPairing ignores a completion that finds
    // it unset. It also makes a second call return above, so the keys are handed to the connection
    // once.
    encryptionRequested_ = true;
    // For a receiver the first two arguments become receiverToHostControl to seal and
    // hostToReceiverControl to open, and the nonce prefixes follow the same order. The host passes
    // the mirror image; swapping one pair alone would leave the two ends unable to read each
    // other.
    const bool host = ownRole == SessionRole::host;
    // Each end seals with its own direction's key and prefix and opens with
    // the other's.
    control_->activateEncryption(
        host ? keys.hostToReceiverControl : keys.receiverToHostControl,
        host ? keys.receiverToHostControl : keys.hostToReceiverControl,
        host ? domain_labels::kHostControlNoncePrefix : domain_labels::kReceiverControlNoncePrefix,
        host ? domain_labels::kReceiverControlNoncePrefix : domain_labels::kHostControlNoncePrefix,
        bindWeak(stateQueue_, self_, &PairingChannel::finishPairing, std::move(peer)),
        std::move(lastClear));
}

void PairingChannel::handleControlState(const ControlConnectionState& state) {
    QUORVEL_ASSERT_ON_QUEUE(*stateQueue_);
    switch (state.kind) {
        case ControlConnectionState::Kind::setup:
        case ControlConnectionState::Kind::waiting:
            return;
        case ControlConnectionState::Kind::ready:
            publish(PairingSessionState::WaitingForPeer{});
            if (auto failure = runStep([this] { handshake_.connectionReady(); })) {
                failAndCancel(*failure);
            }
            return;
        // The connection is already down, so this publishes and reports directly instead of going
        // through failAndCancel.
        case ControlConnectionState::Kind::failed:
            publish(PairingSessionState::Failed{state.message});
            reportTermination(state.message);
            return;
        // Publishes no state, so a Failed text sent before the cancel remains the last state the
        // owner saw.
        case ControlConnectionState::Kind::cancelled:
            reportTermination(pairing_text::kConnectionEnded);
            return;
    }
}

void PairingChannel::handleControlError(const Failure& failure) {
    QUORVEL_ASSERT_ON_QUEUE(*stateQueue_);
    // Decided before reportTermination below, which sets the flag read here and calls the owner.
    // Once the end has been reported, a later error cannot change the verdict.
    if (pairedPeerID_ && !terminationReported_ && isPeerProtocolViolation(failure)) {
        endedForProtocolViolation_ = true;
    }
    publish(PairingSessionState::Failed{failure.userText});
    reportTermination(failure.userText);
}

void PairingChannel::handleMessage(ControlMessage message, std::uint64_t receivedAtNanoseconds) {
    QUORVEL_ASSERT_ON_QUEUE(*stateQueue_);
    // Before pairing, any message goes to the half, which refuses what it does not expect. After
    // pairing, a handshake kind still goes there, so it never reaches the owner as a secure
    // message.
    if (pairedPeerID_ && !control_message::isHandshakeMessage(message)) {
        std::lock_guard lock(deliveryLock_);
        if (deliveryStopped_) return;
        // This callback receives a copy because the next one moves the message away; the two calls
        // cannot trade places.
        if (events_.onSecureMessage) events_.onSecureMessage(*pairedPeerID_, message);
        if (events_.onSecureMessageWithReceiveTime) {
            events_.onSecureMessageWithReceiveTime(*pairedPeerID_, std::move(message),
                                                   receivedAtNanoseconds);
        }
        return;
    }
    if (auto failure = runStep([&] { handshake_.handleHandshakeMessage(message); })) {
        // A thrown error skips resumeReading, so no further frame is requested from a connection
        // that is being cancelled.
        failAndCancel(*failure);
        return;
    }
    // Only now may the connection parse the next frame: a switch this message
    // triggered was queued on the connection before this.
    control_->resumeReading();
}

void PairingChannel::reportRoundTrip(double milliseconds) {
    if (events_.onRoundTripMeasurement) events_.onRoundTripMeasurement(milliseconds);
}

void PairingChannel::finishPairing(const PairedPeer& peer) {
    QUORVEL_ASSERT_ON_QUEUE(*stateQueue_);
    // Drops a completion that was not requested, is repeated, or hops in after the end was
    // reported; the owner must not hear of a pairing it already knows to be over.
    if (!encryptionRequested_ || pairedPeerID_ || terminationReported_) return;
    // Set before the events go out, so isPaired() is already true when the owner hears of the
    // pairing.
    pairedPeerID_ = peer.id;
    publish(PairingSessionState::Paired{peer.id, peer.name});
    if (events_.onPaired) events_.onPaired(peer);
}

void PairingChannel::reportTermination(std::string reason) {
    // A failure is often followed by a cancelled event, and both lead here: the first reason wins.
    // The flag is raised before the callback, so a report made from inside it is dropped too.
    if (terminationReported_) return;
    terminationReported_ = true;
    if (events_.onTerminated) events_.onTerminated(std::move(reason));
}

}  // namespace quorvel
