#include "app/model/connection/receiver_admission.hpp"

#include <utility>

#include "app/model/connection/automatic_reconnect_planner.hpp"
#include "app/model/connection/control_ingress_drain.hpp"
#include "app/model/connection/qr_quick_connection.hpp"
#include "app/model/connection/receiver_pairing.hpp"
#include "app/model/connection/receiver_records.hpp"
#include "app/model/connection/role_set_title.hpp"
#include "app/model/connection/trusted_device_records.hpp"
#include "app/model/connection/usb_control_attempts.hpp"
#include "app/model/reconnect/reconnect_bookkeeping.hpp"
#include "app/model/seams/device_clock_seam.hpp"
#include "app/model/seams/program_audio_seam.hpp"
#include "app/model/seams/receiver_streams_seam.hpp"
#include "app/model/settings/saved_display_settings.hpp"
#include "core/protocol/device_session_error.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/uuid.hpp"
#include "hostkit/secrets/trusted_peer_store.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

ReceiverAdmission::ReceiverAdmission(ConnectionController::Services& services,
                                     HostStatePublisher& publisher, ReconnectBookkeeping& reconnect,
                                     ConnectionController::Seams seams,
                                     TrustedUSBBindings& bindings, Parts parts,
                                     ConnectionController::Delegate& host, Delegate& delegate)
    : services_(services),
      publisher_(publisher),
      reconnect_(reconnect),
      seams_(seams),
      bindings_(bindings),
      pairing_(parts.pairing),
      records_(parts.records),
      ingress_(parts.ingress),
      usb_(parts.usb),
      planner_(parts.planner),
      trust_(parts.trust),
      host_(host),
      delegate_(delegate) {}

const HostPublishedState& ReceiverAdmission::state() const {
    return publisher_.state();
}

void ReceiverAdmission::setStatus(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.setStatusMessage(std::move(text)); });
}

void ReceiverAdmission::updateQRAvailability() {
    if (qr_) qr_->updateAvailability();
}

void ReceiverAdmission::refuseAdmission(const std::string& text, bool automatic) {
    pairing_.cancel();
    updateQRAvailability();
    pairing_.closeCodeEntry();
    if (!text.empty()) setStatus(text);
    planner_.endAutomaticAttempt(automatic, false);
}

void ReceiverAdmission::acceptPairedReceiver(const std::shared_ptr<HostPairingSession>& session,
                                             const PairedPeer& peer) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!state().isRunning || !pairing_.isCurrent(session)) return;
    const PairingRoute route = pairing_.current()->route;
    const bool automatic = route.requiresTrustedResumption();
    const DeviceSessionRoles roles = route.requestedRoles();

    // An attempt for one receiver answered by another identity.
    if (const auto target = reconnect_.activeAttempt(); target && *target != peer.id) {
        const DeviceID expected = *target;
        pairing_.cancel();
        updateQRAvailability();
        pairing_.closeCodeEntry();
        planner_.scheduleAutomaticReconnect(expected,
                                            ConnectionController::ReconnectNotice::announce);
        setStatus("자동 재연결 대상과 다른 기기 신원을 차단했습니다.");
        return;
    }
    // A receiver that answered the QR invitation must be the one paired.
    if (const auto* qr = route.qrExpectation()) {
        try {
            qr->invitation.verifyReceiverBinding(peer.id, peer.signingPublicKey, qr->advertisement,
                                                 qr->validatedAt);
        } catch (const QRPairingInvitationError& error) {
            return refuseAdmission(std::string(error.description()), automatic);
        }
    }
    // A second session of a receiver already held.
    if (records_.contains(peer.id) || seams_.streams.hasStreamSession(peer.id)) {
        return refuseAdmission("이미 연결 중인 기기의 중복 인증을 차단했습니다.", automatic);
    }
    // The limits publish their own text.
    if (!delegate_.checkReceiverLimits(roles)) return refuseAdmission({}, automatic);
    // A receiver that paired shows the local network is not refused.
    publisher_.publish([](HostPublishedState& s) { s.localNetworkAccessDenied = false; });
    host_.updatePermissionGuidance();
    // Its key against the trust records: kept on first sight, checked after.
    TrustedPeerVerification verification{};
    try {
        verification = services_.trustedPeers.verify(peer.id, peer.name, peer.signingPublicKey,
                                                     services_.clock.wallNow());
    } catch (const TrustedPeerStoreError& error) {
        return refuseAdmission(error.description(), automatic);
    }
    trust_.reload();
    // A receiver trusted for the first time: ask how it may come back.
    if (verification == TrustedPeerVerification::firstTrust) {
        host_.offerAutomaticReconnectPreference(peer.name);
    }
    // How it came: the policy, interface and link, or the cable it is bound to.
    ConnectionPolicy recordPolicy = ConnectionPolicy::usbOnly;
    std::optional<NetworkInterface> interface;
    std::optional<USBMuxDevice> usbDevice;
    LinkKind linkKind = LinkKind::usb;
    if (const auto* network = std::get_if<PairingRoute::Network>(&route.value)) {
        recordPolicy = network->policy;
        interface = pairing_.current()->connection->currentInterface();
        linkKind = pairing_.current()->connection->currentLinkKind().value_or(
            linkKindFor(network->interface));
        const auto* opened =
            pairing_.current()->openedEndpoint
                ? std::get_if<ControlEndpoint::HostPort>(&pairing_.current()->openedEndpoint->value)
                : nullptr;
        if (network->typedAddress && opened != nullptr) {
            planner_.noteTypedRoute(peer.id,
                                    ConnectionController::TypedRoute{
                                        HostPortEndpoint{opened->host, opened->port}, linkKind});
        }
    } else {
        const auto& usb = std::get<PairingRoute::USB>(route.value);
        bindings_.bind(usb.device, peer.id);
        usb_.clearCooldown(peer.id);
        usbDevice = usb.device;
    }
    // Reconnect attempts wait until this session is ready, and start afresh.
    reconnect_.holdAttemptsUntilReady(peer.id);
    planner_.resetAutomaticReconnectState(peer.id);
    planner_.forgetTriedRoutes(peer.id);
    // The device session it is asked to begin.
    DeviceSessionRequest request{Uuid::random(), peer.id, roles};
    std::optional<DeviceSessionConnectionState> connectionState;
    try {
        connectionState.emplace(request);
        connectionState->beginConfiguring();
    } catch (const DeviceSessionError&) {
        return refuseAdmission("요청한 화면·오디오 역할이 올바르지 않아 연결을 중지했습니다.",
                               false);
    }
    // The admitted receiver's record.
    PendingReceiver record{
        .peer = peer,
        .pairing = session,
        .openedEndpoint = pairing_.current()->openedEndpoint,
        .connectionPolicy = recordPolicy,
        .networkInterface = interface,
        .usbDevice = usbDevice,
        .linkKind = linkKind,
        .qualityProfile = SavedDisplaySettings::qualityProfile(services_.defaults, peer.id,
                                                               state().defaultQualityProfile),
        .connectionState = *connectionState,
        .edge = state().placement,
        .selectedDisplayMode = SavedDisplaySettings::displayMode(services_.defaults, peer.id)};
    // Whatever an earlier session of the receiver left queued is not this
    // session's to handle.
    ingress_.queue().removeReceiver(peer.id);
    records_.admit(std::move(record));
    // Its row, and the timeout of an active connection.
    records_.publishSummaries();
    host_.armActiveConnectionTimeout(peer.id);
    // A new speaker makes left and right be confirmed again.
    if (roles.contains(DeviceSessionRoles::audio)) {
        const bool returning = seams_.programAudio.isProgramAudioEnabled() &&
                               seams_.programAudio.isMissingSpeaker(peer.id);
        if (!returning) {
            if (seams_.programAudio.isProgramAudioEnabled()) {
                seams_.programAudio.stopProgramAudio(
                    "새 기기가 연결돼 스피커 좌·우 배치를 다시 확인하도록 컴퓨터 소리를 "
                    "중지했습니다.");
            }
            seams_.programAudio.clearSpeakerIdentificationPlans();
        }
    }
    // The pairing is done; the receiver is asked to begin its session.
    pairing_.release();
    updateQRAvailability();
    setStatus(peer.name + "에 " + roleSetTitle(roles) + " 연결을 준비하는 중입니다.");
    session->sendSecureMessage(
        ControlMessage::make<ControlMessage::Kind::beginDeviceSession>(request));
    // Its device clock, and whoever else may now connect.
    seams_.deviceClock.start(peer.id, request.id);
    planner_.planAutomaticConnections();
}

}  // namespace quorvel
