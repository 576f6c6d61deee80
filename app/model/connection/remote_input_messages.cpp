/*
 * Handles the window and input messages of admitted receivers. A capability request that passes
 * its checks is stored and answered with a grant, the acknowledgement makes that grant usable, and
 * an envelope is then accepted against it, admitted, checked for age and submitted for injection.
 * When an envelope names another grant than the current, unexpired one, queued input is removed
 * and held inputs are released before the current grant is sent again. A window or capability
 * request that contradicts the sender's identity or role ends its connection; failures of
 * acknowledgements and envelopes leave it standing.
 */
#include "app/model/connection/remote_input_messages.hpp"

#include <utility>

#include "app/model/connection/pending_receiver_traits.hpp"
#include "core/input/remote_input_rate_limiter.hpp"
#include "core/protocol/input_payload_validation.hpp"
#include "core/protocol/protocol_validation_error.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;

constexpr const char* kInputFailedPrefix = "입력 전달 실패: ";
constexpr const char* kVirtualDisplayIsMainText =
    "Brelvane 보조 화면을 컴퓨터의 주 디스플레이로 사용할 수 없습니다. 설정 > "
    "디스플레이에서 실제 컴퓨터 모니터를 주 디스플레이로 되돌린 뒤 다시 시도하세요.";

void checkEnvelope(const RemoteInputEnvelope& envelope, const RemoteInputGrant& grant,
                   const DeviceID& receiver) {
    validate(envelope, grant, receiver);
}

}  // namespace

RemoteInputMessages::RemoteInputMessages(const ControlMessageDispatcher::Services& services,
                                         const ControlMessageDispatcher::Seams& seams)
    : services_(services), seams_(seams) {}

const PendingReceiver* RemoteInputMessages::record(const DeviceID& receiver) const {
    return recordOf(services_.connection.pending(), receiver);
}

// Ends the receiver's connection, where setStatus only changes a text. The sender's record may be
// gone afterwards, so callers return at once.
void RemoteInputMessages::refuse(const DeviceID& sender, const std::string& reason) {
    services_.connection.cleanupReceiver(sender, reason, true);
}

void RemoteInputMessages::setStatus(std::string text) {
    services_.publisher.publish([&](HostPublishedState& s) { s.statusMessage = std::move(text); });
}

void RemoteInputMessages::handleWindowTransferRequest(const WindowTransferRequest& request,
                                                      const DeviceID& sender) {
    try {
        validate(request, sender);
    } catch (const ProtocolValidationError&) {
        return refuse(sender, "인증 기기와 일치하지 않는 창 이동 요청을 차단했습니다.");
    }
    if (!hasRole(record(sender), DeviceSessionRoles::display)) {
        return refuse(sender, "활성 화면 역할이 없는 창 이동 요청을 차단했습니다.");
    }
    const WindowTransferOutcome outcome = seams_.remoteInput.transferFocusedWindow(request);
    // The move may have ended the receiver's session; then nobody hears.
    if (const PendingReceiver* pending = record(sender)) {
        pending->pairing->sendSecureMessage(ControlMessage::make<Kind::windowTransferResponse>(
            WindowTransferResponse{request.id, sender, request.destination, outcome}));
    }
}

void RemoteInputMessages::handleInputCapabilityRequest(const RemoteInputCapabilityRequest& request,
                                                       const DeviceID& sender) {
    const PendingReceiver* pending = record(sender);
    const bool mayAsk = hasRole(pending, DeviceSessionRoles::display) ||
                        hasOnlyRole(pending, DeviceSessionRoles::inputController);
    // mayAsk stands first because pending may be null: the dereference counts on both role helpers
    // answering false for a missing record.
    if (!mayAsk || !pending->descriptor) {
        return refuse(sender, "활성 화면·트랙패드 역할이 없는 입력 권한 요청을 차단했습니다.");
    }
    try {
        validate(request, sender, pending->descriptor->capabilities.remoteInputCapabilities);
    } catch (const ProtocolValidationError&) {
        return refuse(sender, "기기 정보와 일치하지 않는 입력 기능 요청을 차단했습니다.");
    }
    // Kept because a later renewal in recoverRefusedEnvelope issues a grant without having a
    // request to pass along.
    seams_.remoteInput.storeInputRequest(sender, request);
    seams_.remoteInput.issueInputGrant(sender, true);
}

void RemoteInputMessages::handleInputGrantAcknowledgement(const Uuid& grantID,
                                                          const DeviceID& sender) {
    RemoteInputGrantSession* session = seams_.remoteInput.grantSession(sender);
    if (session == nullptr) {
        // A grant revoked while its confirmation was on the way (a display
        // refresh blocks input for a moment after mirroring ends) is no
        // stranger's: the revocation made the receiver ask anew.
        if (seams_.remoteInput.wasRevoked(sender, grantID)) return;
        return setStatus("발급하지 않은 입력 권한 확인을 차단했습니다.");
    }
    // The receiver confirmed another grant than the current one. What it queued is dropped and its
    // held inputs are released, and the current session stays unacknowledged by this message.
    if (grantID != session->grant().id) {
        services_.ingress.removeQueuedInput(sender);
        seams_.remoteInput.releaseRemoteInputs(sender);
        return seams_.displays.updateConnectedDisplayStatus(sender, "입력 권한 확인 중");
    }
    session->acknowledge(grantID);
    const RemoteInputCapabilities capabilities = session->grant().capabilities;
    seams_.displays.updateConnectedDisplayStatus(
        sender, ControlMessageDispatcher::sessionCapabilityText(
                    capabilities.contains(RemoteInputCapabilities::touch),
                    !capabilities.isDisjoint(RemoteInputCapabilities::keyboardAndTrackpad)));
}

void RemoteInputMessages::handleInput(const RemoteInputEnvelope& envelope, const DeviceID& sender,
                                      std::uint64_t receivedAtNanoseconds) {
    RemoteInputSeam& input = seams_.remoteInput;
    // Asked before the grant is looked up, so while it holds, an envelope is refused whatever
    // grant it names.
    if (input.isVirtualDisplayMainDisplay()) {
        services_.ingress.removeQueuedInput(sender);
        input.releaseTouchLease();
        return setStatus(kVirtualDisplayIsMainText);
    }
    RemoteInputGrantSession* session = input.grantSession(sender);
    if (session == nullptr) {
        services_.ingress.removeQueuedInput(sender);
        input.releaseRemoteInputs(sender);
        return setStatus("유효한 기기별 입력 권한이 없어 입력을 차단했습니다.");
    }
    const std::uint64_t now = services_.clock.continuousNanoseconds();
    // accept works on a copy, so that a throw leaves the stored session as it was. The copy is
    // written back before admission is decided: an event that is then dropped or rejected has
    // still been accepted by the session.
    RemoteInputGrantSession accepted = *session;
    try {
        accepted.accept(envelope, sender, now, &checkEnvelope);
    } catch (const RemoteInputGrantSessionError& error) {
        return recoverRefusedEnvelope(envelope, sender, *session, now,
                                      {error.errorCase(), std::string(error.description())});
    } catch (const ProtocolValidationError& error) {
        return recoverRefusedEnvelope(envelope, sender, *session, now,
                                      {std::nullopt, std::string(error.description())});
    }
    *session = accepted;
    // A rejected event takes the same recovery as a failed accept, which for an unexpired current
    // grant comes down to a status line. A dropped one ends here without any text.
    switch (input.admitRemoteInput(envelope.event, sender)) {
        case RemoteInputAdmission::reject: {
            const ProtocolValidationError rejected(ProtocolValidationErrorCase::invalidInputEvent);
            return recoverRefusedEnvelope(envelope, sender, accepted, now,
                                          {std::nullopt, std::string(rejected.description())});
        }
        case RemoteInputAdmission::drop:
            return;
        case RemoteInputAdmission::admit:
            break;
    }
    // Late motion would move the pointer to where the finger no longer is;
    // presses and releases count however late they come.
    const std::uint64_t arrived = services_.arrivalNow ? services_.arrivalNow() : 0;
    if (RemotePointerFreshnessPolicy{}.shouldDrop(envelope.event, receivedAtNanoseconds, arrived))
        return;
    if (input.handleWindowPullShortcut(envelope.event, sender)) return;
    // The hold is given in seconds of uptime and ends one second after this event: at
    // 5,000,000,000 ns it runs until 6.0. Later input sets it anew.
    input.holdHeadPointerFocusUntil(static_cast<double>(services_.clock.uptimeNanoseconds()) / 1e9 +
                                    1.0);
    // The failure may arrive late. The weak pointer lets this object go in the meantime, and the
    // record check keeps the text of a receiver that has left from replacing a newer status.
    input.submit(envelope.event, sender, receivedAtNanoseconds,
                 [weak = weak_from_this(), sender](const std::string& reason) {
                     auto self = weak.lock();
                     if (!self || self->record(sender) == nullptr) return;
                     self->seams_.remoteInput.releaseRemoteInputs(sender);
                     self->setStatus(kInputFailedPrefix + reason);
                 });
}

// Decides in a fixed order: an expired grant is revoked and issued anew; a current, acknowledged
// grant gets only a status line; anything else gets the current grant again. With grant A current,
// an envelope of A with an invalid event changes the text, while an envelope of B, or of A before
// its acknowledgement, has A sent again.
void RemoteInputMessages::recoverRefusedEnvelope(const RemoteInputEnvelope& envelope,
                                                 const DeviceID& sender,
                                                 const RemoteInputGrantSession& session,
                                                 std::uint64_t now,
                                                 const EnvelopeRefusal& refusal) {
    using Case = RemoteInputGrantSessionErrorCase;
    // The seam may replace the session below: keep what is needed.
    const RemoteInputGrant grant = session.grant();
    // The session is asked as well as the refusal, because the envelope may have been refused for
    // another reason although the grant had run out by then.
    if (session.isExpired(now) || refusal.sessionError == Case::expired) {
        seams_.remoteInput.revokeInputGrant(sender, true);
        seams_.remoteInput.issueInputGrant(sender, true);
        return seams_.displays.updateConnectedDisplayStatus(sender, "입력 권한 갱신 중");
    }
    if (envelope.grantID == grant.id && refusal.sessionError != Case::notAcknowledged) {
        return setStatus(kInputFailedPrefix + refusal.description);
    }
    // The receiver is out of step with the grant: it gets the current one
    // again, and nothing it queued under the old one is injected.
    services_.ingress.removeQueuedInput(sender);
    seams_.remoteInput.releaseRemoteInputs(sender);
    if (const PendingReceiver* pending = record(sender)) {
        pending->pairing->sendSecureMessage(ControlMessage::make<Kind::inputGrant>(grant));
    }
    seams_.displays.updateConnectedDisplayStatus(sender, "입력 권한 재동기화 중");
}

void RemoteInputMessages::handleReleaseAllInputs(const DeviceID& sender) {
    // Both steps are needed: a press still in the queue would otherwise be injected after the
    // release and stay held.
    services_.ingress.removeQueuedInput(sender);
    seams_.remoteInput.releaseRemoteInputs(sender);
}

}  // namespace quorvel
