/*
 * Runs one pairing at a time over a freshly opened control connection. An attempt is checked,
 * given a session with its callbacks, stored as the active one and only then started. The
 * session's events are posted to the main actor, where state changes become published text and
 * code entry, while success and termination go to the delegate. The attempt stays active until it
 * is cancelled or released, and a new one is refused until then.
 */
#include "app/model/connection/receiver_pairing.hpp"

#include <utility>

#include "app/model/connection/control_ingress_drain.hpp"
#include "app/model/connection/host_app_error.hpp"
#include "app/model/connection/qr_quick_connection.hpp"
#include "app/model/connection/receiver_records.hpp"
#include "app/model/connection/trusted_key_snapshot.hpp"
#include "core/pairing/pairing_code.hpp"
#include "core/pairing/pairing_error.hpp"
#include "core/runtime/task_runner.hpp"
#include "transport/connection/receiver_connector.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

ReceiverPairing::ReceiverPairing(ConnectionController::Services& services,
                                 HostStatePublisher& publisher, const ReceiverRecords& records,
                                 ControlIngressDrain& ingress,
                                 std::shared_ptr<const TrustedKeySnapshot> trustedKeys,
                                 ConnectionController::Delegate& host, Delegate& delegate)
    : services_(services),
      publisher_(publisher),
      records_(records),
      ingress_(ingress),
      trustedKeys_(std::move(trustedKeys)),
      host_(host),
      delegate_(delegate) {}

ReceiverPairing::~ReceiverPairing() = default;

const HostPublishedState& ReceiverPairing::state() const {
    return publisher_.state();
}

void ReceiverPairing::setStatus(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.setStatusMessage(std::move(text)); });
}

// Compares the session pointer, not the receiver, so a late event of an earlier session with the
// same device does not match.
bool ReceiverPairing::isCurrent(const std::shared_ptr<HostPairingSession>& session) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return active_ && active_->session == session;
}

// An attempt begun without an opened endpoint holds an empty value, which equals no endpoint.
bool ReceiverPairing::wasOpenedAt(const ControlEndpoint& opened) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return active_ && active_->openedEndpoint == opened;
}

// Touches the session and the active attempt only. The published code entry stays as it is, so a
// caller that wants it gone also calls closeCodeEntry.
bool ReceiverPairing::cancel() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!active_) return false;
    active_->session->cancel();
    active_.reset();
    return true;
}

void ReceiverPairing::begin(std::shared_ptr<ControlConnection> connection, PairingRoute route,
                            std::optional<ControlEndpoint> openedEndpoint) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const bool automatic = route.requiresTrustedResumption();
    // Each of the four refusals from here on cancels the connection, because it was handed over
    // and no session has taken it on yet.
    if (!state().isRunning) {
        connection->cancel();
        return delegate_.endAutomaticAttempt(automatic, false);
    }
    // Checked before the user is asked for a code. Admission checks the limits again after
    // pairing, as the sessions held may have changed meanwhile.
    if (!delegate_.checkReceiverLimits(route.requestedRoles())) {
        connection->cancel();
        return delegate_.endAutomaticAttempt(automatic, false);
    }
    const auto& identity = host_.identity();
    if (!identity) {
        connection->cancel();
        throw HostAppError(HostAppErrorCase::identityUnavailable);
    }
    if (active_) {
        connection->cancel();
        setStatus(busyText);
        return delegate_.endAutomaticAttempt(automatic, false);
    }
    const DeviceID hostID = host_.hostID();
    // The session keeps the lookup below, so it holds the snapshot weakly and does not prolong its
    // life.
    std::weak_ptr<const TrustedKeySnapshot> keys = trustedKeys_;
    auto session = HostPairingSession::make(
        connection, services_.connector->makePairingQueue(*connection), hostID,
        ConnectionController::hostPairingName(hostID), *identity,
        [keys](const DeviceID& peer) -> TrustedSigningKeyLookup {
            auto snapshot = keys.lock();
            // A snapshot that is already gone answers as if no key were stored for the peer.
            if (!snapshot) return std::optional<Bytes>();
            return snapshot->key(peer);
        },
        route.requiresTrustedResumption());

    std::weak_ptr<ReceiverPairing> weak = weak_from_this();
    // The session owns these callbacks, so capturing it strongly would make a cycle that keeps it
    // alive forever.
    std::weak_ptr<HostPairingSession> weakSession = session;
    // Bound here so that a callback can post without first reaching through this object, which may
    // be gone by then.
    MainActor& mainActor = services_.mainActor;
    session->onStateChange = [weak, weakSession, &mainActor](PairingSessionState pairingState) {
        mainActor.post([weak, weakSession, pairingState = std::move(pairingState)] {
            auto self = weak.lock();
            auto session = weakSession.lock();
            if (self && session) self->pairingStateChanged(session, pairingState);
        });
    };
    session->onPaired = [weak, weakSession, &mainActor](PairedPeer peer) {
        mainActor.post([weak, weakSession, peer = std::move(peer)] {
            auto self = weak.lock();
            auto session = weakSession.lock();
            // Passed on without a check for the current pairing; the admission makes that check
            // itself before it acts.
            if (self && session) self->delegate_.acceptPairedReceiver(session, peer);
        });
    };
    // Attached before the session starts, so the drain is in place when the first message arrives.
    ingress_.attach(session);
    // The route is copied into the callback because a connection can end long after release has
    // dropped the active attempt. The copy must also come before the route is moved away below.
    session->onTerminated = [weak, weakSession, &mainActor, route](std::string reason) {
        mainActor.post([weak, weakSession, route, reason = std::move(reason)] {
            auto self = weak.lock();
            auto session = weakSession.lock();
            if (!self || !session) return;
            self->delegate_.pairingTerminated(session, reason, route);
        });
    };
    // Read now, since the next statement moves the route into the active attempt.
    const bool startedByQR = route.qrExpectation() != nullptr;
    active_ = std::make_unique<ActivePairing>(
        ActivePairing{session, std::move(route), std::move(connection), std::move(openedEndpoint)});
    // Told only after the attempt is stored, so that isActive and isCurrent already answer for it.
    if (qr_) qr_->updateAvailability();
    if (startedByQR && qr_) qr_->pairingBegan(session);
    // Started last, once the callbacks and the active attempt are in place, so no event can find a
    // callback unset.
    session->start();
}

void ReceiverPairing::closeCodeEntry() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Nothing is published when the entry is closed and the code is empty; either one left over is
    // enough to reset both.
    if (!state().isShowingCodeEntry && state().pairingCode.empty()) return;
    publisher_.publish([](HostPublishedState& s) {
        s.isShowingCodeEntry = false;
        s.pairingCode.clear();
    });
}

void ReceiverPairing::submitPairingCode() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!active_) {
        setStatus("연결할 수신기를 다시 선택하세요.");
        return closeCodeEntry();
    }
    try {
        // Text that does not parse never reaches the session. The attempt and the typed digits
        // stay, so the user can correct them.
        const PairingCode code = PairingCode::parse(state().pairingCode);
        active_->session->submitPairingCode(code.description());
    } catch (const PairingError&) {
        setStatus("기기에 표시된 숫자 6자리를 모두 입력하세요.");
    }
}

void ReceiverPairing::pairingStateChanged(const std::shared_ptr<HostPairingSession>& session,
                                          const PairingSessionState& pairingState) {
    if (!state().isRunning) return;
    // A record counts too, because admission releases the active attempt while state changes of
    // the same session may still be waiting on the main actor.
    const bool relevant = isCurrent(session) || records_.holds(session);
    if (!relevant) return;
    // The code of a QR invitation goes once its receiver asks for the code.
    if (pairingState.is<PairingSessionState::AwaitingCodeEntry>() && qr_ &&
        qr_->isPairingAttempt(*session)) {
        qr_->clearInvitation();
    }
    // The pairing state is stored in each case, but the text changes only for the states listed;
    // another state keeps the earlier text.
    publisher_.publish([&](HostPublishedState& s) {
        s.pairingState = pairingState;
        // Set plainly: a failure's text comes again as the attempt's
        // connection ends, which counts as its one outcome.
        if (const auto* awaiting =
                std::get_if<PairingSessionState::AwaitingCodeEntry>(&pairingState.value)) {
            // Digits left from an earlier attempt go before the entry opens, so they cannot be
            // submitted for this one.
            s.pairingCode.clear();
            s.isShowingCodeEntry = true;
            s.statusMessage = awaiting->peerName + "에 표시된 6자리 번호를 입력하세요.";
        } else if (const auto* resuming =
                       std::get_if<PairingSessionState::Resuming>(&pairingState.value)) {
            s.isShowingCodeEntry = false;
            s.pairingCode.clear();
            s.statusMessage = resuming->peerName + "과 저장된 신뢰 키로 자동 재연결하는 중입니다.";
        } else if (const auto* paired =
                       std::get_if<PairingSessionState::Paired>(&pairingState.value)) {
            s.isShowingCodeEntry = false;
            s.pairingCode.clear();
            s.statusMessage = paired->peerName + " 인증이 완료되었습니다.";
        } else if (const auto* failed =
                       std::get_if<PairingSessionState::Failed>(&pairingState.value)) {
            s.statusMessage = failed->message;
        } else if (pairingState.is<PairingSessionState::Verifying>()) {
            s.statusMessage = "기기 신원을 확인하는 중입니다.";
        }
    });
}

}  // namespace quorvel
