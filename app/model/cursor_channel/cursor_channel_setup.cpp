// Building a receiver's cursor channel: cipher, sender (datagrams, or a
// stream through the USB tunnel), start and hand-off to the pipeline.
#include <asio/local/stream_protocol.hpp>
#include <utility>

#include "app/model/cursor_channel/cursor_channel_controller.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/user_error_text.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

void CursorChannelController::setupCursorChannel(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // A receiver that announced its cursor port before its stream ran is set
    // up by the stream start; one whose channel runs or is being built by
    // nobody else.
    if (!running() || !services_.senders || senders_.contains(receiver) ||
        generations_.contains(receiver) || !session(receiver)) {
        return;
    }
    const PendingReceiver* pending = record(receiver);
    if (pending == nullptr || !pending->cursorPort || !pending->cursorSessionToken ||
        !pending->videoSessionToken ||
        *pending->cursorSessionToken != *pending->videoSessionToken) {
        return;
    }
    std::optional<CursorPacketProtector> protector;
    try {
        protector.emplace(pending->peer.sessionKeys.hostToReceiverVideo,
                          *pending->cursorSessionToken);
    } catch (const std::exception&) {
        // Without its cipher the receiver would draw nothing it can trust:
        // the session ends rather than runs without a pointer.
        return refuse(receiver, kCipherFailureText);
    }
    const Uuid generation = Uuid::random();
    generations_[receiver] = generation;

    if (pending->usbDevice) {
        if (*pending->cursorPort != kUSBCursorPort) {
            generations_.erase(receiver);
            return refuse(receiver, kUSBPortMismatchText);
        }
        if (!services_.usbClient) {
            generations_.erase(receiver);
            return;
        }
        std::weak_ptr<CursorChannelController> weak = weak_from_this();
        MainActor& actor = services_.mainActor;
        services_.usbClient->connect(
            *pending->usbDevice, kUSBCursorPort,
            [weak, &actor, receiver, generation, pairing = pending->pairing,
             token = *pending->cursorSessionToken,
             protector = *protector](USBMuxTunnelResult result) mutable {
                // Arrives on the client's queue; the tunnel is handed over on
                // the main actor, or closed when nobody is left to take it.
                auto shared = std::make_shared<USBMuxTunnelResult>(std::move(result));
                actor.post([weak, receiver, generation, pairing, token, protector, shared] {
                    if (auto self = weak.lock()) {
                        self->completeUSBCursorTunnel(std::move(*shared), receiver, generation,
                                                      pairing, token, protector);
                    } else if (auto* tunnel = std::get_if<USBMuxTunnel>(shared.get())) {
                        std::error_code ignored;
                        tunnel->close(ignored);
                    }
                });
            });
        return;
    }

    std::optional<ControlEndpoint> endpoint;
    endpoint = delegate_.remoteEndpoint(receiver);
    const auto* address =
        endpoint ? std::get_if<ControlEndpoint::HostPort>(&endpoint->value) : nullptr;
    std::shared_ptr<CursorPacketSending> sender;
    if (address && !address->host.empty() && *pending->cursorPort != 0) {
        try {
            // The control connection's host text, scope id included, so a
            // link-local receiver is reached on its control stream's interface.
            sender = services_.senders->makeDatagramSender(address->host, *pending->cursorPort,
                                                           pending->connectionPolicy,
                                                           pending->networkInterface, *protector);
        } catch (const std::exception&) {
            sender = nullptr;
        }
    }
    if (!sender) {
        // The receiver stays, without a pointer, until the next trigger.
        generations_.erase(receiver);
        return setStatusMessage(kUnreachableAddressText);
    }
    startCursorSender(std::move(sender), receiver, generation);
}

void CursorChannelController::completeUSBCursorTunnel(
    USBMuxTunnelResult result, const DeviceID& receiver, const Uuid& generation,
    const std::shared_ptr<HostPairingSession>& pairing, const Bytes& token,
    const CursorPacketProtector& protector) {
    const auto current = generations_.find(receiver);
    const bool isCurrent = current != generations_.end() && current->second == generation;
    if (auto* failure = std::get_if<USBMuxFailure>(&result)) {
        if (!isCurrent) return;
        generations_.erase(receiver);
        recoverCursorTransport(receiver, "USB 연결 실패: " + userText(*failure));
        return;
    }
    auto& tunnel = std::get<USBMuxTunnel>(result);
    const PendingReceiver* pending = record(receiver);
    if (!running() || !isCurrent || pending == nullptr || pending->pairing != pairing ||
        pending->cursorSessionToken != token) {
        std::error_code ignored;
        tunnel.close(ignored);
        return;
    }
    std::shared_ptr<CursorPacketSending> sender;
    try {
        sender = services_.senders->makeTunnelSender(std::move(tunnel), protector);
    } catch (const std::exception&) {
        sender = nullptr;
    }
    if (!sender) {
        generations_.erase(receiver);
        return;
    }
    startCursorSender(std::move(sender), receiver, generation);
}

void CursorChannelController::startCursorSender(std::shared_ptr<CursorPacketSending> sender,
                                                const DeviceID& receiver, const Uuid& generation) {
    const auto current = generations_.find(receiver);
    if (current == generations_.end() || current->second != generation ||
        senders_.contains(receiver) || !session(receiver) || record(receiver) == nullptr) {
        sender->stop();
        return;
    }
    std::weak_ptr<CursorChannelController> weak = weak_from_this();
    MainActor& actor = services_.mainActor;
    sender->onError = [weak, &actor, receiver, generation](std::error_code error) {
        std::string reason = userErrorText(std::system_error(error));
        actor.post([weak, receiver, generation, reason = std::move(reason)] {
            if (auto self = weak.lock()) self->senderFailed(receiver, generation, reason);
        });
    };
    sender->start();
    senders_[receiver] = sender;
    sendCursorOverlayConfiguration(receiver);
    std::weak_ptr<CursorChannelController> stable = weak_from_this();
    stabilityTasks_.schedule(receiver, kStabilityPeriod, [stable, receiver, generation] {
        if (auto self = stable.lock()) self->checkStability(receiver, generation);
    });
}

}  // namespace quorvel
