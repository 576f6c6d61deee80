// Each speaker's encrypted program-audio channel: opened when the receiver
// announces its audio port, added to the pipeline, kept whether or
// not computer sound plays.

#include "app/model/program_audio/program_audio_speaker_channels.hpp"

#include <asio/local/stream_protocol.hpp>

#include "app/model/program_audio/program_audio_context.hpp"
#include "app/model/program_audio/program_audio_group_session.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/user_error_text.hpp"
#include "core/video/stream_identifier.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

// Opens a channel per receiver, over a datagram sender or a USB tunnel, both ending in
// startProgramAudioChannel. Each attempt puts a random generation in transportGenerations_ and
// takes it out when it succeeds or fails, so an entry means an attempt is under way. A late answer
// must still match the generation and the receiver's session token, or what it brought is closed.
// Success sets audioTransportReady and reports the audio role ready; failures report that role as
// failed, so the caller's side can react.
ProgramAudioSpeakerChannels::ProgramAudioSpeakerChannels(ProgramAudioContext& context,
                                                         ProgramAudioPipeline& pipeline,
                                                         ProgramAudioMediaRoad::Delegate& delegate)
    : context_(context), delegate_(delegate), pipeline_(pipeline) {}

// May be called repeatedly as a receiver's details come in: a finished channel, a running attempt,
// or a missing port or token makes it return without a status text.
void ProgramAudioSpeakerChannels::startProgramAudioSender(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const PendingReceiver* pending = context_.record(receiver);
    if (!pending) return;
    if (!pending->connectionState.activeRoles().contains(DeviceSessionRoles::audio) ||
        pending->audioTransportReady) {
        return;
    }
    if (transportGenerations_.contains(receiver)) return;
    if (!pending->audioPort || !pending->audioSessionToken) return;
    std::uint16_t streamID = 0;
    try {
        // The stream ID is derived from the token. A token that gives none ends the attempt before
        // a generation is stored, so a later call is not blocked.
        streamID = StreamIdentifier::make(*pending->audioSessionToken);
    } catch (const std::exception&) {
        return;
    }
    const Uuid generation = Uuid::random();
    // Stored before connecting, because the answer is checked against it and a second call must
    // see that an attempt is running.
    transportGenerations_[receiver] = generation;
    const std::uint16_t port = *pending->audioPort;
    const Bytes token = *pending->audioSessionToken;

    if (pending->usbDevice) {
        if (!context_.services.usbClient) {
            // Without a USB client no answer will come to clear the entry; left behind, it would
            // turn away later attempts for this receiver.
            transportGenerations_.erase(receiver);
            return;
        }
        // The answer may come after this object is gone, so the callback holds its own share of
        // the flag.
        auto alive = context_.alive;
        MainActor& actor = context_.services.mainActor;
        context_.services.usbClient->connect(
            *pending->usbDevice, port,
            [this, alive, &actor, receiver, generation, pairing = pending->pairing, token,
             streamID](USBMuxTunnelResult result) {
                // Arrives off the main actor; the tunnel is handed over there.
                auto shared = std::make_shared<USBMuxTunnelResult>(std::move(result));
                // The result travels behind a shared pointer, so the task can be copied without
                // copying the tunnel.
                actor.post([this, alive, receiver, generation, pairing, token, streamID, shared] {
                    if (*alive) {
                        completeUSBAudioTunnel(std::move(*shared), receiver, generation, pairing,
                                               token, streamID);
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
    std::optional<ControlEndpoint> endpoint = context_.delegate.remoteEndpoint(receiver);
    const auto* address =
        endpoint ? std::get_if<ControlEndpoint::HostPort>(&endpoint->value) : nullptr;
    std::shared_ptr<ProgramAudioPacketSending> sender;
    // An unknown endpoint, another endpoint kind, an empty host, port 0 and a throw below all
    // leave the sender null and meet in the one failure branch.
    if (address && !address->host.empty() && port != 0) {
        // A speaker that also shows a display gets no copies: its video
        // already loads the link.
        const bool showsDisplay =
            pending->connectionState.activeRoles().contains(DeviceSessionRoles::display);
        try {
            sender = pipeline_.makeDatagramSender(
                address->host, port, pending->connectionPolicy, pending->networkInterface,
                showsDisplay ? std::nullopt
                             : std::optional<std::uint64_t>(
                                   ProgramAudioController::kRedundantCopyDelayMilliseconds));
        } catch (const std::exception&) {
            sender = nullptr;
        }
    }
    if (!sender) {
        // Withdrawn before the failure is reported, so a retry set off by the report is not taken
        // for a second attempt.
        transportGenerations_.erase(receiver);
        return failChannel(
            receiver, context_.name(receiver) + " 컴퓨터 소리 전송 주소를 확인하지 못했습니다.");
    }
    startProgramAudioChannel(receiver, std::move(sender), streamID, token, generation);
}

void ProgramAudioSpeakerChannels::completeUSBAudioTunnel(
    USBMuxTunnelResult result, const DeviceID& receiver, const Uuid& generation,
    const std::shared_ptr<HostPairingSession>& pairing, const Bytes& token,
    std::uint16_t streamID) {
    auto found = transportGenerations_.find(receiver);
    const bool current = found != transportGenerations_.end() && found->second == generation;
    if (auto* failure = std::get_if<USBMuxFailure>(&result)) {
        // A failure of a superseded attempt stays silent; its text and role failure would
        // otherwise land on the newer attempt.
        if (!current) return;
        transportGenerations_.erase(found);
        return failChannel(receiver, context_.name(receiver) +
                                         " 컴퓨터 소리 USB 준비 실패: " + userText(*failure));
    }
    auto& tunnel = std::get<USBMuxTunnel>(result);
    const PendingReceiver* pending = context_.record(receiver);
    // The pairing is compared by pointer and the token by value. A receiver that reconnected
    // meanwhile has other ones, and a tunnel opened for the old connection must not carry the new
    // session.
    if (!current || !pending || pending->pairing != pairing ||
        pending->audioSessionToken != token) {
        std::error_code ignored;
        tunnel.close(ignored);
        return;
    }
    std::shared_ptr<ProgramAudioPacketSending> sender;
    try {
        sender = pipeline_.makeTunnelSender(std::move(tunnel));
    } catch (const std::exception& error) {
        transportGenerations_.erase(receiver);
        return failChannel(receiver, context_.name(receiver) +
                                         " 컴퓨터 소리 USB 준비 실패: " + userErrorText(error));
    }
    startProgramAudioChannel(receiver, std::move(sender), streamID, token, generation);
}

// Takes over the sender: it ends up in the pipeline, or is cancelled here when the attempt is
// stale or the channel cannot be added.
void ProgramAudioSpeakerChannels::startProgramAudioChannel(
    const DeviceID& receiver, std::shared_ptr<ProgramAudioPacketSending> sender,
    std::uint16_t streamID, const Bytes& token, const Uuid& generation) {
    auto found = transportGenerations_.find(receiver);
    const PendingReceiver* pending = context_.record(receiver);
    if (found == transportGenerations_.end() || found->second != generation || !pending ||
        pending->audioSessionToken != token) {
        sender->cancel();
        return;
    }
    // Applies just while sound is on. A speaker that connects with sound off is not missing, so
    // its channel is enabled from the start.
    const bool missing =
        context_.state().programAudioEnabled && context_.seam.isMissingSpeaker(receiver);
    // Stays 0 without a plan or without an adjustment for this receiver. An adjustment of 35 ms
    // puts the new channel 35 ms later, in step with the group already planned.
    double delay = 0;
    if (context_.group.timingPlan) {
        if (auto adjustment = context_.group.timingPlan->adjustment(receiver)) {
            delay = adjustment->additionalPresentationDelayMilliseconds;
        }
    }
    try {
        pipeline_.addChannel(receiver, sender, pending->peer.sessionKeys.hostToReceiverAudio, token,
                             streamID, !missing, delay);
    } catch (const std::exception& error) {
        sender->cancel();
        transportGenerations_.erase(receiver);
        return failChannel(
            receiver,
            context_.name(receiver) + " 컴퓨터 소리 보안 통로 준비 실패: " + userErrorText(error));
    }
    // The flag is set and the attempt closed before the role is reported ready, because a start
    // decision that follows reads audioTransportReady.
    context_.delegate.updatePending(
        receiver, [](PendingReceiver& edited) { edited.audioTransportReady = true; });
    transportGenerations_.erase(receiver);
    context_.setStatusText(context_.name(receiver) + " 컴퓨터 소리 수신 준비 완료");
    context_.delegate.markRoleReady(receiver, DeviceSessionRoles::audio);
    // A lost channel that comes back while the group plays waits, disabled,
    // until its rejoin has measured its clock again.
    if (missing) delegate_.beginChannelRejoin(receiver);
}

void ProgramAudioSpeakerChannels::closeAllChannels() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // A tunnel answered after this finds no generation and is closed.
    transportGenerations_.clear();
    pipeline_.removeAllChannels();
}

// The callers have already erased their generation, so a new attempt can begin as soon as the role
// failure is handled.
void ProgramAudioSpeakerChannels::failChannel(const DeviceID& receiver, const std::string& text) {
    context_.setStatusText(text);
    context_.delegate.failSpeakerRolePreparation(
        DeviceSessionRoles::audio, receiver,
        DeviceSessionConnectionFailure::audioTransportUnavailable);
}

bool ProgramAudioSpeakerChannels::hasEndpoint(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    return pipeline_.hasChannel(receiver);
}

// Ends a running attempt as well as a finished channel: a tunnel answered later no longer matches
// a generation and is closed.
void ProgramAudioSpeakerChannels::dropChannel(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    transportGenerations_.erase(receiver);
    pipeline_.removeChannel(receiver);
}

// Leaves transportGenerations_ alone, unlike dropChannel, so an attempt under way can still finish
// and add a channel.
void ProgramAudioSpeakerChannels::removeEndpoint(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    pipeline_.removeChannel(receiver);
}

void ProgramAudioSpeakerChannels::disableEndpoint(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    try {
        pipeline_.setChannelEnabled(receiver, false);
    } catch (const std::exception&) {
        // Without an endpoint nothing plays anyway.
    }
}

void ProgramAudioSpeakerChannels::enableEndpoint(const DeviceID& receiver, double delay) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // The delay goes in before the channel is enabled, so the first sound after a rejoin already
    // has it. Unlike in disableEndpoint, an exception here reaches the caller.
    pipeline_.setChannelDelay(receiver, delay);
    pipeline_.setChannelEnabled(receiver, true);
}

void ProgramAudioSpeakerChannels::countPacketDrop(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // Drops count just for members of the playing group, so packets lost around a start or stop do
    // not add up to a warning.
    if (!context_.state().programAudioEnabled ||
        !context_.group.activeReceiverIDs.contains(receiver))
        return;
    ++packetDropCount_;
    // Counted across all speakers together and shown at each hundredth drop: 99 shows nothing, 100
    // and 200 show the text.
    if (packetDropCount_ % 100 == 0) {
        context_.setStatusText(
            "네트워크가 느려 오디오 지연 누적을 막기 위해 일부를 자동 생략했습니다.");
    }
}

void ProgramAudioSpeakerChannels::handleProgramAudioSendError(const DeviceID& receiver,
                                                              const std::string& description) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    // Recovery is asked first, while the channel and its ready flag are still in place, and its
    // answer decides below whether the sound has to stop.
    const bool handled = context_.seam.updateSurroundRecovery(receiver, true, false);
    // The flag, the generation and the old channel go before the role failure is reported. With
    // any of the first two left, startProgramAudioSender would return early and no new channel
    // would be opened.
    context_.delegate.updatePending(
        receiver, [](PendingReceiver& edited) { edited.audioTransportReady = false; });
    transportGenerations_.erase(receiver);
    pipeline_.removeChannel(receiver);
    context_.delegate.failSpeakerRolePreparation(
        DeviceSessionRoles::audio, receiver,
        DeviceSessionConnectionFailure::audioTransportUnavailable);
    // The record is looked up again because the calls above may have removed the receiver. If
    // recovery took the loss over, the group plays on and nothing more is reported.
    if (!context_.record(receiver) || handled) return;
    // An unrecovered error on an active member stops the sound for the whole group; on a receiver
    // outside it, just the status text changes.
    if (context_.group.activeReceiverIDs.contains(receiver)) {
        context_.seam.stopProgramAudio(context_.name(receiver) +
                                       " 컴퓨터 소리 전송 오류: " + description);
    } else {
        context_.setStatusText(context_.name(receiver) + " 컴퓨터 소리 전송 통로가 중단됐습니다.");
    }
}

}  // namespace quorvel
