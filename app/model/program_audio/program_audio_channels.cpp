// Each speaker's encrypted program-audio channel: opened when the receiver
// announces its audio port, registered with the broadcaster, kept whether or
// not computer sound plays.

#include <asio/local/stream_protocol.hpp>

#include "app/model/program_audio/program_audio_controller.hpp"
#include "core/support/user_error_text.hpp"
#include "core/video/stream_identifier.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

// Opens the audio channel in one of two ways: a USB tunnel that answers later, or a datagram
// sender made on the spot. Both end in startProgramAudioChannel. The entry in
// transportGenerations_ marks an attempt in progress, so a second call for the same receiver
// returns until it is erased; once the channel is up, audioTransportReady blocks instead.
void ProgramAudioController::startProgramAudioSender(const DeviceID& receiver) {
    const PendingReceiver* pending = record(receiver);
    if (!pending) return;
    if (!pending->connectionState.activeRoles().contains(DeviceSessionRoles::audio) ||
        pending->audioTransportReady) {
        return;
    }
    if (transportGenerations_.contains(receiver)) return;
    if (!pending->audioPort || !pending->audioSessionToken) return;
    // The stream id is derived from the session token. If that throws, no generation has been
    // stored yet, so there is nothing to undo.
    std::uint16_t streamID = 0;
    try {
        streamID = StreamIdentifier::make(*pending->audioSessionToken);
    } catch (const std::exception&) {
        return;
    }
    // The random generation names this one attempt. A USB answer carries it back, and a mismatch
    // shows that the attempt was dropped or replaced meanwhile.
    const Uuid generation = Uuid::random();
    transportGenerations_[receiver] = generation;
    const std::uint16_t port = *pending->audioPort;
    const Bytes token = *pending->audioSessionToken;

    if (pending->usbDevice) {
        // Without a USB client the entry is taken back, otherwise it would block later calls for
        // this receiver.
        if (!services_.usbClient) {
            transportGenerations_.erase(receiver);
            return;
        }
        std::weak_ptr<ProgramAudioController> weak = weak_from_this();
        MainActor& actor = services_.mainActor;
        services_.usbClient->connect(
            *pending->usbDevice, port,
            [weak, &actor, receiver, generation, pairing = pending->pairing, token,
             streamID](USBMuxTunnelResult result) {
                // Arrives off the main actor; the tunnel is handed over there.
                auto shared = std::make_shared<USBMuxTunnelResult>(std::move(result));
                // Copying the posted function copies only the shared pointer, not the result. If
                // the controller is gone by then, nobody is left to own an opened tunnel, so it is
                // closed here.
                actor.post([weak, receiver, generation, pairing, token, streamID, shared] {
                    if (auto self = weak.lock()) {
                        self->completeUSBAudioTunnel(std::move(*shared), receiver, generation,
                                                     pairing, token, streamID);
                    } else if (auto* tunnel = std::get_if<USBMuxTunnel>(shared.get())) {
                        std::error_code ignored;
                        tunnel->close(ignored);
                    }
                });
            });
        return;
    }

    // The host text is the control connection's, scope id included, so a
    // link-local receiver is reached on the interface its control stream uses.
    std::optional<ControlEndpoint> endpoint = delegate_.remoteEndpoint(receiver);
    const auto* address =
        endpoint ? std::get_if<ControlEndpoint::HostPort>(&endpoint->value) : nullptr;
    std::shared_ptr<ProgramAudioPacketSending> sender;
    // An endpoint of another kind, an empty host or port 0 leaves the sender null, which ends in
    // the same failure as an exception from the factory.
    if (address && !address->host.empty() && port != 0) {
        // A speaker that also shows a display gets no copies: its video
        // already loads the link.
        const bool showsDisplay =
            pending->connectionState.activeRoles().contains(DeviceSessionRoles::display);
        try {
            sender = services_.platform.senders->makeDatagramSender(
                address->host, port, pending->connectionPolicy, pending->networkInterface,
                showsDisplay ? std::nullopt
                             : std::optional<std::uint64_t>(kRedundantCopyDelayMilliseconds));
        } catch (const std::exception&) {
            sender = nullptr;
        }
    }
    if (!sender) {
        transportGenerations_.erase(receiver);
        return failChannel(receiver,
                           name(receiver) + " 컴퓨터 소리 전송 주소를 확인하지 못했습니다.");
    }
    startProgramAudioChannel(receiver, std::move(sender), streamID, token, generation);
}

// Second half of the USB path, run on the main actor. Other work may have run while the tunnel
// opened, so the answer counts only if its generation is still the stored one.
void ProgramAudioController::completeUSBAudioTunnel(
    USBMuxTunnelResult result, const DeviceID& receiver, const Uuid& generation,
    const std::shared_ptr<HostPairingSession>& pairing, const Bytes& token,
    std::uint16_t streamID) {
    auto found = transportGenerations_.find(receiver);
    const bool current = found != transportGenerations_.end() && found->second == generation;
    if (auto* failure = std::get_if<USBMuxFailure>(&result)) {
        // The failure of an outdated attempt is dropped: a stored entry, if there is one, belongs
        // to another attempt, whose status must not be overwritten.
        if (!current) return;
        transportGenerations_.erase(found);
        return failChannel(receiver,
                           name(receiver) + " 컴퓨터 소리 USB 준비 실패: " + userText(*failure));
    }
    auto& tunnel = std::get<USBMuxTunnel>(result);
    const PendingReceiver* pending = record(receiver);
    // The pairing and token captured at the start must still match the record, or the channel
    // would serve a session the receiver has left. An unwanted tunnel is closed, not just
    // forgotten.
    if (!current || !pending || pending->pairing != pairing ||
        pending->audioSessionToken != token) {
        std::error_code ignored;
        tunnel.close(ignored);
        return;
    }
    std::shared_ptr<ProgramAudioPacketSending> sender;
    try {
        sender = services_.platform.senders->makeTunnelSender(std::move(tunnel));
    } catch (const std::exception& error) {
        transportGenerations_.erase(receiver);
        return failChannel(receiver,
                           name(receiver) + " 컴퓨터 소리 USB 준비 실패: " + userErrorText(error));
    }
    startProgramAudioChannel(receiver, std::move(sender), streamID, token, generation);
}

void ProgramAudioController::startProgramAudioChannel(
    const DeviceID& receiver, std::shared_ptr<ProgramAudioPacketSending> sender,
    std::uint16_t streamID, const Bytes& token, const Uuid& generation) {
    auto found = transportGenerations_.find(receiver);
    const PendingReceiver* pending = record(receiver);
    // Both paths pass this check just before registration. A sender that fails it has no other
    // user and is cancelled.
    if (found == transportGenerations_.end() || found->second != generation || !pending ||
        pending->audioSessionToken != token) {
        sender->cancel();
        return;
    }
    // Only a speaker missing from enabled program audio is registered disabled. With program audio
    // off, missing is false and the endpoint is added enabled.
    const bool missing = state().programAudioEnabled && isMissingSpeaker(receiver);
    // Stays 0 without a timing plan or without an adjustment for this receiver.
    double delay = 0;
    if (group_.timingPlan) {
        if (auto adjustment = group_.timingPlan->adjustment(receiver)) {
            delay = adjustment->additionalPresentationDelayMilliseconds;
        }
    }
    try {
        services_.platform.broadcaster->addEndpoint(receiver, sender,
                                                    pending->peer.sessionKeys.hostToReceiverAudio,
                                                    token, streamID, !missing, delay);
    } catch (const std::exception& error) {
        sender->cancel();
        transportGenerations_.erase(receiver);
        return failChannel(
            receiver, name(receiver) + " 컴퓨터 소리 보안 통로 준비 실패: " + userErrorText(error));
    }
    // The ready flag is set before the generation is erased, so one of the two blocks a second
    // start throughout. The role is reported ready only once the endpoint is registered.
    delegate_.updatePending(receiver,
                            [](PendingReceiver& edited) { edited.audioTransportReady = true; });
    transportGenerations_.erase(receiver);
    setStatusText(name(receiver) + " 컴퓨터 소리 수신 준비 완료");
    delegate_.markRoleReady(receiver, DeviceSessionRoles::audio);
    // A lost channel that comes back while the group plays waits, disabled,
    // until its rejoin has measured its clock again.
    if (missing) beginProgramAudioChannelRejoin(receiver);
}

// Capture is cancelled first, then waiting starts and attempts in progress are forgotten, and the
// endpoints go last.
void ProgramAudioController::closeAllChannels() {
    if (captureTask_) captureTask_->cancel();
    captureTask_.reset();
    pendingAudioOnlyStartReceiverIDs_.clear();
    // A tunnel answered after this finds no generation and is closed.
    transportGenerations_.clear();
    services_.platform.broadcaster->removeAllEndpoints();
}

// Shows the reason and reports the audio role as failed, but undoes nothing itself. The callers
// here erase the generation first, so it does not block a later attempt.
void ProgramAudioController::failChannel(const DeviceID& receiver, const std::string& text) {
    setStatusText(text);
    delegate_.failSpeakerRolePreparation(DeviceSessionRoles::audio, receiver,
                                         DeviceSessionConnectionFailure::audioTransportUnavailable);
}

}  // namespace quorvel
