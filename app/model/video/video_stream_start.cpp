// Starting a receiver's stream: the attempt and its sender over the
// receiver's route, then the display, the row, the session and the messages.
#include <asio/local/stream_protocol.hpp>
#include <variant>

#include "app/model/video/stream_error_text.hpp"
#include "app/model/video/video_stream_controller.hpp"
#include "app/model/video/video_stream_policy.hpp"
#include "core/protocol/display_payload_validation.hpp"
#include "core/protocol/protocol_validation_error.hpp"
#include "core/support/user_error_text.hpp"
#include "core/video/stream_identifier.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

namespace {

constexpr const char* kUnreachableAddress = "연결된 기기의 네트워크 주소를 확인할 수 없습니다.";
constexpr const char* kStartFailure = "확장 화면 생성 실패: ";

bool hasVideoPath(const PendingReceiver& record) {
    return record.connectionState.activeRoles().contains(DeviceSessionRoles::display) &&
           record.descriptor && record.videoPort && record.videoSessionToken;
}

}  // namespace

void VideoStreamController::startVideoStream(const DeviceID& receiver) {
    if (!running() || !services_.platform.isComplete()) return;
    if (const Stream* s = find(receiver);
        s && (s->session || s->reconfigurationGeneration || s->cleanupGeneration)) {
        return;
    }
    const PendingReceiver* pending = record(receiver);
    if (!pending || !hasVideoPath(*pending)) return;
    if (const Stream* s = find(receiver); s && (s->startGeneration || s->isStarting)) return;

    Stream& stream = entry(receiver);
    stream.isStarting = true;
    const Uuid generation = Uuid::random();
    stream.startGeneration = generation;

    if (!pending->usbDevice) {
        std::optional<ControlEndpoint> endpoint;
        endpoint = delegate_.remoteEndpoint(receiver);
        const auto* address =
            endpoint ? std::get_if<ControlEndpoint::HostPort>(&endpoint->value) : nullptr;
        const std::uint16_t port = *pending->videoPort;
        if (!address || address->host.empty() || port == 0) {
            setStatusMessage(kUnreachableAddress);
            abandonStreamStart(receiver, generation);
            return;
        }
        // The host text is the control connection's, scope id included, so a
        // link-local receiver is reached on the interface its control stream
        // uses.
        std::shared_ptr<VideoPacketSending> sender;
        try {
            sender = services_.platform.senders->makeDatagramSender(
                address->host, port, pending->connectionPolicy, pending->networkInterface,
                VideoStreamPolicy::kSenderInitialBitrate);
        } catch (const std::exception&) {
            sender = nullptr;
        }
        if (!sender) {
            setStatusMessage(kUnreachableAddress);
            abandonStreamStart(receiver, generation);
            return;
        }
        startStream(receiver, std::move(sender), generation);
        return;
    }

    if (!services_.usbClient) {
        abandonStreamStart(receiver, generation);
        return;
    }
    std::weak_ptr<VideoStreamController> weak = weak_from_this();
    MainActor& actor = services_.mainActor;
    services_.usbClient->connect(
        *pending->usbDevice, *pending->videoPort,
        [weak, &actor, receiver, generation, pairing = pending->pairing,
         token = *pending->videoSessionToken](USBMuxTunnelResult result) mutable {
            // Arrives off the main actor; the tunnel is handed over there.
            auto shared = std::make_shared<USBMuxTunnelResult>(std::move(result));
            actor.post([weak, receiver, generation, pairing, token, shared] {
                if (auto self = weak.lock()) {
                    self->completeUSBVideoTunnel(std::move(*shared), receiver, generation, pairing,
                                                 token);
                } else if (auto* tunnel = std::get_if<USBMuxTunnel>(shared.get())) {
                    std::error_code ignored;
                    tunnel->close(ignored);
                }
            });
        });
}

void VideoStreamController::completeUSBVideoTunnel(
    USBMuxTunnelResult result, const DeviceID& receiver, const Uuid& generation,
    const std::shared_ptr<HostPairingSession>& pairing, const Bytes& videoSessionToken) {
    const Stream* stream = find(receiver);
    const PendingReceiver* pending = record(receiver);
    const bool current = running() && stream && stream->startGeneration == generation && pending &&
                         pending->pairing == pairing &&
                         pending->videoSessionToken == videoSessionToken;
    if (auto* tunnel = std::get_if<USBMuxTunnel>(&result)) {
        if (!current) {
            std::error_code ignored;
            tunnel->close(ignored);
            return;
        }
        std::shared_ptr<VideoPacketSending> sender;
        try {
            sender = services_.platform.senders->makeTunnelSender(
                std::move(*tunnel), VideoStreamPolicy::kSenderInitialBitrate);
        } catch (const std::exception&) {
            sender = nullptr;
        }
        if (!sender) {
            abandonStreamStart(receiver, generation);
            return;
        }
        startStream(receiver, std::move(sender), generation);
        return;
    }
    if (!current) return;
    setStatusMessage(userText(std::get<USBMuxFailure>(result)));
    abandonStreamStart(receiver, generation);
}

void VideoStreamController::abandonStreamStart(const DeviceID& receiver, const Uuid& generation) {
    auto found = streams_.find(receiver);
    if (found == streams_.end() || found->second.startGeneration != generation) return;
    found->second.startGeneration.reset();
    found->second.isStarting = false;
    delegate_.updatePending(receiver, [](PendingReceiver&) {});
}

void VideoStreamController::startStream(const DeviceID& receiver,
                                        std::shared_ptr<VideoPacketSending> sender,
                                        const Uuid& generation) {
    // A stale attempt only cancels its own sender.
    const Stream* stream = find(receiver);
    if (!running() || !stream || stream->startGeneration != generation) {
        sender->cancel();
        return;
    }
    // Past the generation check the attempt is this one: a start that cannot
    // go on also ends the attempt, or no later start would run.
    const PendingReceiver* pending = record(receiver);
    if (stream->session || stream->reconfigurationGeneration || stream->cleanupGeneration ||
        !pending || !hasVideoPath(*pending)) {
        sender->cancel();
        abandonStreamStart(receiver, generation);
        return;
    }
    services_.cursorInput.reconcileRemoteInputGrants();

    const ReceiverDescriptor descriptor = *pending->descriptor;
    const StreamQualityProfile profile = pending->qualityProfile;
    const std::optional<DisplayMode> mode = VideoStreamPolicy::chooseMode(
        descriptor.capabilities, profile, pending->selectedDisplayMode);
    if (!mode) {
        failStreamStart(
            receiver, descriptor,
            std::string(ProtocolValidationError(ProtocolValidationErrorCase::invalidDisplayMode)
                            .description()),
            sender);
        return;
    }
    try {
        validate(*mode);
    } catch (const std::exception& error) {
        failStreamStart(receiver, descriptor, userErrorText(error), sender);
        return;
    }
    delegate_.updatePending(receiver,
                            [&](PendingReceiver& edited) { edited.selectedDisplayMode = *mode; });

    // The display comes online in a task of the manager's own; the start
    // goes on from there, checking that it is still this attempt.
    std::weak_ptr<VideoStreamController> weak = weak_from_this();
    services_.platform.displays->createDisplay(
        descriptor, *mode, VideoStreamPolicy::kPixelsPerInch,
        [weak, receiver, sender, generation, mode = *mode](VirtualDisplayCreationResult result) {
            auto self = weak.lock();
            if (!self) {
                sender->cancel();
                return;
            }
            if (const auto* created = std::get_if<ManagedVirtualDisplay>(&result)) {
                self->displayCreated(receiver, sender, generation, mode, created->displayID,
                                     std::nullopt);
            } else {
                self->displayCreated(receiver, sender, generation, mode, std::nullopt,
                                     std::get<VirtualDisplayError>(result).what());
            }
        });
}

void VideoStreamController::displayCreated(const DeviceID& receiver,
                                           std::shared_ptr<VideoPacketSending> sender,
                                           const Uuid& generation, const DisplayMode& mode,
                                           const std::optional<std::uint32_t>& displayID,
                                           const std::optional<std::string>& failure) {
    const Stream* stream = find(receiver);
    const PendingReceiver* pending = record(receiver);
    if (!running() || !stream || stream->startGeneration != generation || stream->session ||
        stream->reconfigurationGeneration || stream->cleanupGeneration || !pending ||
        !hasVideoPath(*pending)) {
        // The attempt ended while its display came online: nobody else will
        // release that display, unless another attempt now owns it.
        sender->cancel();
        const bool attemptOwnsDisplay =
            stream && (stream->startGeneration == generation || !stream->startGeneration) &&
            !stream->session && !stream->cleanupGeneration && !stream->reconfigurationGeneration;
        if (displayID && attemptOwnsDisplay) {
            services_.platform.displays->releaseDisplay(receiver, displayID);
        }
        if (stream && stream->startGeneration == generation) {
            abandonStreamStart(receiver, generation);
        }
        return;
    }
    const ReceiverDescriptor descriptor = *pending->descriptor;
    if (failure) {
        failStreamStart(receiver, descriptor, *failure, sender);
        return;
    }

    // Placement.
    const StreamQualityProfile profile = pending->qualityProfile;
    const SavedStreamDisplayLayout saved =
        services_.layout.savedDisplayLayout(receiver, pending->edge);
    std::vector<ConnectedDisplaySummary> rows = publisher_.state().connectedDisplays;
    std::int64_t order = 0;
    std::optional<DeviceID> lastOnEdge;
    std::int64_t lastOrder = -1;
    for (const auto& display : rows) {
        if (display.edge != saved.edge) continue;
        order = std::max(order, display.layoutOrder + 1);
        if (display.layoutOrder >= lastOrder) {
            lastOrder = display.layoutOrder;
            lastOnEdge = display.id;
        }
    }
    const std::int64_t layoutOrder = saved.layoutOrder.value_or(order);
    const DeviceID defaultAnchor = lastOnEdge.value_or(delegate_.hostID());

    services_.layout.cancelCalibrationForNewDisplay();
    const bool hadTransaction = services_.layout.hasCalibrationLayoutTransaction(receiver);

    // The row: any stale one of this receiver goes first.
    std::erase_if(rows, [&](const auto& display) { return display.id == receiver; });
    publishRows(rows);
    ConnectedDisplaySummary summary;
    summary.id = receiver;
    summary.name = descriptor.name;
    summary.mode = mode;
    summary.qualityProfile = profile;
    summary.presentationMode = DisplayPresentationMode::extended;
    summary.layoutOrder = layoutOrder;
    summary.status = "연결 중";
    summary.edge = saved.edge;
    summary.offsetX = saved.offsetX;
    summary.offsetY = saved.offsetY;
    summary.appearance = services_.layout.savedDisplayAppearance(receiver);
    summary.anchorID =
        saved.anchorID && *saved.anchorID != receiver ? *saved.anchorID : defaultAnchor;
    summary.calibratedOrigin = saved.calibratedOrigin;
    summary.placementProtection = saved.placementProtection;
    summary.hardwareNegotiation = ReceiverHardwareNegotiationSummary(descriptor.capabilities);
    rows.push_back(summary);
    publishRows(std::move(rows));

    try {
        services_.layout.refreshDisplayLayout(
            StreamLayoutRefresh{true, true, true, hadTransaction});
    } catch (const std::exception& error) {
        failStreamStart(receiver, descriptor, userErrorText(error), sender);
        return;
    }
    if (!hadTransaction) services_.layout.renewCalibrationLayoutGeneration();
    if (!services_.layout.hasAnyCalibrationLayoutTransaction()) {
        services_.layout.saveDisplayLayout(receiver);
    }

    // Stream parameters and the session.
    const Bytes token = *pending->videoSessionToken;
    const std::uint16_t videoPort = *pending->videoPort;
    std::shared_ptr<VideoStreamSession> session;
    const std::int64_t bitrate = VideoStreamPolicy::targetBitrate(mode, profile);
    const VideoCodec codec = VideoCodecPolicy::negotiated(
        descriptor.capabilities.supportsHEVC, services_.platform.sessions->hevcEncoderKind());
    try {
        const std::uint16_t streamID = StreamIdentifier::make(token);
        const SymmetricKey& videoKey = pending->peer.sessionKeys.hostToReceiverVideo;
        session = services_.platform.sessions->make(VideoStreamSessionRequest{
            descriptor, *displayID, mode, sender, videoKey, token, streamID,
            sequenceSource(receiver, videoKey), bitrate, codec, false});
    } catch (const std::exception& error) {
        failStreamStart(receiver, descriptor, userErrorText(error), sender);
        return;
    }
    if (!session) {
        failStreamStart(receiver, descriptor, "영상 세션을 만들 수 없습니다.", sender);
        return;
    }

    // Bookkeeping.
    Stream& s = entry(receiver);
    const Uuid streamGeneration = Uuid::random();
    s.sessionGeneration = streamGeneration;
    s.ready = false;
    s.activated = false;
    s.committedGeneration.reset();
    if (s.firstFrameTimeout) s.firstFrameTimeout->cancel();
    s.firstFrameTimeout = nullptr;
    WeakSession weakSession = session;
    session->onError = [weak = weak_from_this(), &actor = services_.mainActor, receiver,
                        weakSession, streamGeneration](std::exception_ptr error) {
        std::string text = streamErrorText(error);
        actor.post([weak, receiver, weakSession, streamGeneration, text] {
            if (auto self = weak.lock()) {
                self->handleStreamSessionError(text, receiver, weakSession, streamGeneration);
            }
        });
    };
    s.session = session;
    services_.cursorInput.setupCursorChannel(receiver);
    // The channel's setup can refuse the receiver; its cleanup then took the
    // session and the record, and this start is over.
    if (s.session != session || record(receiver) == nullptr) return;
    s.startGeneration.reset();
    s.isStarting = false;
    delegate_.updatePending(receiver, [](PendingReceiver&) {});
    const StreamQualityLimits limits = VideoStreamPolicy::limits(profile);
    s.controller.emplace(bitrate, VideoStreamPolicy::kAdaptationBitrateFloor, limits.bitrateCap,
                         VideoStreamPolicy::kAdaptationMinimumFramesPerSecond, mode.refreshRate,
                         VideoStreamPolicy::kStartupGraceSamples);
    s.thermalGate.emplace(VideoStreamPolicy::kThermalGateLimit);
    s.appliedTuning = AppliedCaptureTuning{mode.refreshRate, 1.0};
    s.captureTuningDisabled = false;
    s.statusGate.reset();

    // Messages: the configuration first, then the appearance.
    delegate_.send(receiver,
                   ControlMessage::make<ControlMessageKind::streamConfiguration>(
                       StreamConfiguration{streamGeneration, receiver, mode, codec, bitrate,
                                           videoPort, token, VideoColorMode::sdr}));
    if (auto shown = row(receiver)) {
        delegate_.send(receiver, ControlMessage::make<ControlMessageKind::displayAppearance>(
                                     shown->appearance));
    }

    // The startup task carries the stream to its first frame.
    auto task = StreamTask::make();
    entry(receiver).startupTask = task;
    hop([receiver, weakSession, streamGeneration, descriptor, task](VideoStreamController& self) {
        self.runStreamStartup(receiver, weakSession, streamGeneration, descriptor, task);
    });
}

void VideoStreamController::failStreamStart(const DeviceID& receiver,
                                            const ReceiverDescriptor& descriptor,
                                            const std::string& error,
                                            const std::shared_ptr<VideoPacketSending>& sender) {
    sender->cancel();
    if (rollBackFailedStreamStart(receiver, descriptor, error)) return;
    delegate_.cleanupReceiver(receiver, kStartFailure + error);
    delegate_.reconnectAfterBackoff(receiver);
}

}  // namespace quorvel
