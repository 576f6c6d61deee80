// Starting a receiver's stream: the attempt and its sender over the
// receiver's route, then the display, the row, the session and the messages.
#include "app/model/video/video_stream_start.hpp"

#include <algorithm>
#include <asio/local/stream_protocol.hpp>
#include <variant>

#include "app/model/video/video_stream_adaptation.hpp"
#include "app/model/video/video_stream_context.hpp"
#include "app/model/video/video_stream_first_frame.hpp"
#include "app/model/video/video_stream_policy.hpp"
#include "app/model/video/video_stream_settings.hpp"
#include "core/protocol/display_payload_validation.hpp"
#include "core/protocol/protocol_validation_error.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/user_error_text.hpp"
#include "core/video/stream_identifier.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

namespace {

// Brings up one stream per receiver through a chain of asynchronous steps: `startVideoStream` gets
// a sender, directly or through a USB tunnel, `startStream` picks the mode and asks for a display,
// and `displayCreated` builds the row and the session. The steps share `attempts_`, where a random
// generation marks the live attempt; each later step compares its own copy and gives up its
// sender, tunnel or display when they differ. Failures before the display stage mostly go to
// `abandonStreamStart`, while later ones go to `failStreamStart`, which tries the previous
// settings once before a full cleanup.
constexpr const char* kUnreachableAddress = "연결된 기기의 네트워크 주소를 확인할 수 없습니다.";
constexpr const char* kStartFailure = "확장 화면 생성 실패: ";

// Later steps dereference the descriptor, port and token without testing them, relying on this
// check. It is repeated after each asynchronous wait, because the record can change in between.
bool hasVideoPath(const PendingReceiver& record) {
    return record.connectionState.activeRoles().contains(DeviceSessionRoles::display) &&
           record.descriptor && record.videoPort && record.videoSessionToken;
}

}  // namespace

// --- the attempt ----------------------------------------------------------------------

const VideoStreamStart::Attempt* VideoStreamStart::find(const DeviceID& receiver) const {
    // Null means no entry since the last `clear()`; an attempt that ended still has an entry, with
    // an empty generation. The pointer stays valid while other receivers are added, but not across
    // `clear()`.
    auto found = attempts_.find(receiver);
    return found == attempts_.end() ? nullptr : &found->second;
}

// The mark and the generation can part: `endAttempt` with `alsoStarting` false drops only the
// generation, so this may still be true when `hasAttempt` is false.
bool VideoStreamStart::isStarting(const DeviceID& receiver) const {
    const Attempt* attempt = find(receiver);
    return attempt && attempt->isStarting;
}

bool VideoStreamStart::hasAttempt(const DeviceID& receiver) const {
    const Attempt* attempt = find(receiver);
    return attempt && attempt->startGeneration;
}

// Ended attempts keep their map entries, so a non-empty map does not prove that an attempt runs;
// each generation has to be looked at.
bool VideoStreamStart::hasAttempt() const {
    for (const auto& [id, attempt] : attempts_) {
        if (attempt.startGeneration) return true;
    }
    return false;
}

// The entry is emptied, not erased. `displayCreated` depends on that: an entry without a
// generation tells it that the attempt ended with no successor, so a display that arrives late is
// its own to release.
void VideoStreamStart::endAttempt(const DeviceID& receiver, bool alsoStarting) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    auto found = attempts_.find(receiver);
    if (found == attempts_.end()) return;
    found->second.startGeneration.reset();
    if (alsoStarting) found->second.isStarting = false;
}

// A generation that is still set keeps blocking `startVideoStream` after this call, since that
// method refuses on either field.
void VideoStreamStart::clearStarting(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    auto found = attempts_.find(receiver);
    if (found != attempts_.end()) found->second.isStarting = false;
}

// With an unchanged key the caller gets the same shared counter, so a second session continues
// after the first one's numbers. With a different key a fresh counter replaces the stored one, and
// a session still holding the old counter keeps it alive.
std::shared_ptr<VideoFrameSequenceSource> VideoStreamStart::sequenceSource(
    const DeviceID& receiver, const SymmetricKey& videoKey) {
    auto found = sequenceSources_.find(receiver);
    if (found != sequenceSources_.end() && found->second.videoKey == videoKey) {
        return found->second.source;
    }
    // A new pairing brings a new video key, under which numbering may begin
    // again at 0.
    auto source = std::make_shared<VideoFrameSequenceSource>(0);
    // Key and counter are replaced together, so a stored counter is never matched against a key it
    // was not created for.
    sequenceSources_.insert_or_assign(receiver, SequenceSource{videoKey, source});
    return source;
}

// --- the sender -----------------------------------------------------------------------

void VideoStreamStart::startVideoStream(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    VideoStreamController::Services& services = context_.services();
    // From here to the attempt check, each refusal returns silently and changes nothing, so
    // callers may ask for a start without first testing whether one is possible.
    if (!context_.running() || !services.platform.isComplete()) return;
    if (sessions_.session(receiver) || delegate_.isTearingDown(receiver)) return;
    const PendingReceiver* pending = context_.record(receiver);
    if (!pending || !hasVideoPath(*pending)) return;
    // Both fields are tested because they can be cleared separately; either one left set means
    // that a start is still under way or not yet fully taken down.
    if (const Attempt* a = find(receiver); a && (a->startGeneration || a->isStarting)) return;

    Attempt& attempt = attempts_[receiver];
    attempt.isStarting = true;
    // Every callback of this start carries this value. After an end and a new start the entry
    // holds another value, which is how a late completion recognises that it is stale.
    const Uuid generation = Uuid::random();
    attempt.startGeneration = generation;

    if (!pending->usbDevice) {
        std::optional<ControlEndpoint> endpoint;
        endpoint = context_.delegate().remoteEndpoint(receiver);
        // The endpoint is a variant, and only its host and port form gives an address to send to.
        // The port comes from the receiver's record, not from the control endpoint.
        const auto* address =
            endpoint ? std::get_if<ControlEndpoint::HostPort>(&endpoint->value) : nullptr;
        const std::uint16_t port = *pending->videoPort;
        if (!address || address->host.empty() || port == 0) {
            context_.setStatusMessage(kUnreachableAddress);
            abandonStreamStart(receiver, generation);
            return;
        }
        // The host text is the control connection's, scope id included, so a
        // link-local receiver is reached on the interface its control stream
        // uses.
        std::shared_ptr<VideoPacketSending> sender;
        // An exception and a null sender are treated alike: both become null here and take the
        // single failure path below.
        try {
            sender = services.platform.senders->makeDatagramSender(
                address->host, port, pending->connectionPolicy, pending->networkInterface,
                VideoStreamPolicy::kSenderInitialBitrate);
        } catch (const std::exception&) {
            sender = nullptr;
        }
        // The attempt must be abandoned before returning, otherwise its generation and mark would
        // block later starts for this receiver.
        if (!sender) {
            context_.setStatusMessage(kUnreachableAddress);
            abandonStreamStart(receiver, generation);
            return;
        }
        startStream(receiver, std::move(sender), generation);
        return;
    }

    if (!services.usbClient) {
        abandonStreamStart(receiver, generation);
        return;
    }
    MainActor& actor = context_.mainActor();
    // The callback takes copies of the pairing and token as they are now, so that
    // `completeUSBVideoTunnel` can compare them with the record at that time. The `pending`
    // pointer itself is not carried across the wait.
    services.usbClient->connect(
        *pending->usbDevice, *pending->videoPort,
        [this, owner = context_.owner(), &actor, receiver, generation, pairing = pending->pairing,
         token = *pending->videoSessionToken](USBMuxTunnelResult result) mutable {
            // Arrives off the main actor; the tunnel is handed over there.
            auto shared = std::make_shared<USBMuxTunnelResult>(std::move(result));
            // The result sits behind a shared pointer so that the posted closure stays copyable
            // even though the tunnel is moved out of it.
            actor.post([this, owner, receiver, generation, pairing, token, shared] {
                // When the owner is gone, `this` must not be touched. The tunnel then has no other
                // taker, so it is closed right here.
                if (auto alive = owner.lock()) {
                    completeUSBVideoTunnel(std::move(*shared), receiver, generation, pairing,
                                           token);
                } else if (auto* tunnel = std::get_if<USBMuxTunnel>(shared.get())) {
                    std::error_code ignored;
                    tunnel->close(ignored);
                }
            });
        });
}

void VideoStreamStart::completeUSBVideoTunnel(USBMuxTunnelResult result, const DeviceID& receiver,
                                              const Uuid& generation,
                                              const std::shared_ptr<HostPairingSession>& pairing,
                                              const Bytes& videoSessionToken) {
    const Attempt* attempt = find(receiver);
    const PendingReceiver* pending = context_.record(receiver);
    // The generation alone would miss a record that was paired again or given a new token while
    // the tunnel was opening, so both are compared with the values captured at connect time.
    const bool current = context_.running() && attempt && attempt->startGeneration == generation &&
                         pending && pending->pairing == pairing &&
                         pending->videoSessionToken == videoSessionToken;
    if (auto* tunnel = std::get_if<USBMuxTunnel>(&result)) {
        // An outdated tunnel is closed without touching the attempt entry, which may already
        // belong to a newer start.
        if (!current) {
            std::error_code ignored;
            tunnel->close(ignored);
            return;
        }
        std::shared_ptr<VideoPacketSending> sender;
        try {
            sender = context_.services().platform.senders->makeTunnelSender(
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
    // An outdated failure stays silent, so it neither overwrites the current status text nor ends
    // a newer attempt.
    if (!current) return;
    context_.setStatusMessage(userText(std::get<USBMuxFailure>(result)));
    abandonStreamStart(receiver, generation);
}

void VideoStreamStart::abandonStreamStart(const DeviceID& receiver, const Uuid& generation) {
    auto found = attempts_.find(receiver);
    // Only the attempt with this generation is ended. For example, if attempt A fails after B has
    // replaced it, the values differ and B goes on undisturbed.
    if (found == attempts_.end() || found->second.startGeneration != generation) return;
    found->second.startGeneration.reset();
    found->second.isStarting = false;
    context_.delegate().updatePending(receiver, [](PendingReceiver&) {});
}

// --- the display, the row and the session ---------------------------------------------

void VideoStreamStart::startStream(const DeviceID& receiver,
                                   std::shared_ptr<VideoPacketSending> sender,
                                   const Uuid& generation) {
    // A stale attempt only cancels its own sender.
    const Attempt* attempt = find(receiver);
    if (!context_.running() || !attempt || attempt->startGeneration != generation) {
        sender->cancel();
        return;
    }
    // Past the generation check the attempt is this one: a start that cannot
    // go on also ends the attempt, or no later start would run.
    const PendingReceiver* pending = context_.record(receiver);
    // The record and the session are checked again because the USB route reaches this point only
    // after a wait.
    if (sessions_.session(receiver) || delegate_.isTearingDown(receiver) || !pending ||
        !hasVideoPath(*pending)) {
        sender->cancel();
        abandonStreamStart(receiver, generation);
        return;
    }
    VideoStreamController::Services& services = context_.services();
    services.cursorInput.reconcileRemoteInputGrants();

    // Descriptor and profile are copied because the record is edited below, and the descriptor is
    // still needed for the display request.
    const ReceiverDescriptor descriptor = *pending->descriptor;
    const StreamQualityProfile profile = pending->qualityProfile;
    const std::optional<DisplayMode> mode = VideoStreamPolicy::chooseMode(
        descriptor.capabilities, profile, pending->selectedDisplayMode);
    // No display exists yet at this point, but the failure still goes through `failStreamStart`,
    // so settings that yield no usable mode can fall back to the previous ones.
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
    // The chosen mode is written back to the record, where the next start passes it to
    // `chooseMode` as the selected mode.
    context_.delegate().updatePending(
        receiver, [&](PendingReceiver& edited) { edited.selectedDisplayMode = *mode; });

    // The display comes online in a task of the manager's own; the start
    // goes on from there, checking that it is still this attempt.
    services.platform.displays->createDisplay(
        descriptor, *mode, VideoStreamPolicy::kPixelsPerInch,
        [this, owner = context_.owner(), receiver, sender, generation,
         mode = *mode](VirtualDisplayCreationResult result) {
            // The locked pointer is held until the callback returns, which keeps the owner alive
            // throughout `displayCreated`.
            auto alive = owner.lock();
            if (!alive) {
                sender->cancel();
                return;
            }
            // Exactly one of the display identifier and the failure text is passed on, which is
            // why `displayCreated` may dereference the identifier once it has ruled out a failure.
            if (const auto* created = std::get_if<ManagedVirtualDisplay>(&result)) {
                displayCreated(receiver, sender, generation, mode, created->displayID,
                               std::nullopt);
            } else {
                displayCreated(receiver, sender, generation, mode, std::nullopt,
                               std::get<VirtualDisplayError>(result).what());
            }
        });
}

void VideoStreamStart::displayCreated(const DeviceID& receiver,
                                      std::shared_ptr<VideoPacketSending> sender,
                                      const Uuid& generation, const DisplayMode& mode,
                                      const std::optional<std::uint32_t>& displayID,
                                      const std::optional<std::string>& failure) {
    VideoStreamController::Services& services = context_.services();
    VideoStreamController::Delegate& model = context_.delegate();
    const Attempt* attempt = find(receiver);
    const PendingReceiver* pending = context_.record(receiver);
    const bool hasSession = sessions_.session(receiver) != nullptr;
    const bool tearingDown = delegate_.isTearingDown(receiver);
    if (!context_.running() || !attempt || attempt->startGeneration != generation || hasSession ||
        tearingDown || !pending || !hasVideoPath(*pending)) {
        // The attempt ended while its display came online: nobody else will
        // release that display, unless another attempt now owns it.
        sender->cancel();
        // Displays are looked up by receiver, so a different generation, a session or a teardown
        // means that someone else is responsible for the receiver's display. An empty generation
        // means that the attempt ended and nothing followed it.
        const bool attemptOwnsDisplay =
            attempt && (attempt->startGeneration == generation || !attempt->startGeneration) &&
            !hasSession && !tearingDown;
        if (displayID && attemptOwnsDisplay) {
            services.platform.displays->releaseDisplay(receiver, displayID);
        }
        if (attempt && attempt->startGeneration == generation) {
            abandonStreamStart(receiver, generation);
        }
        return;
    }
    const ReceiverDescriptor descriptor = *pending->descriptor;
    // This comes after the staleness check, so the failure of an outdated attempt never triggers a
    // rollback or a cleanup.
    if (failure) {
        failStreamStart(receiver, descriptor, *failure, sender);
        return;
    }

    // Placement.
    const StreamQualityProfile profile = pending->qualityProfile;
    const SavedStreamDisplayLayout saved =
        services.layout.savedDisplayLayout(receiver, pending->edge);
    std::vector<ConnectedDisplaySummary> rows = context_.rows();
    // Finds the next free place on the saved edge and the row now last there. With orders 0 and 2
    // on that edge, `order` becomes 3 and `lastOnEdge` is the row with 2; on an empty edge they
    // stay 0 and unset, and the host becomes the default anchor. On equal orders the later row
    // wins.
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
    // A saved order takes precedence over the computed one, even if another row already uses it.
    const std::int64_t layoutOrder = saved.layoutOrder.value_or(order);
    const DeviceID defaultAnchor = lastOnEdge.value_or(model.hostID());

    services.layout.cancelCalibrationForNewDisplay();
    // Read after the cancellation above, so it tells whether this receiver's own transaction is
    // still there. The answer is kept for both the refresh and the generation renewal below.
    const bool hadTransaction = services.layout.hasCalibrationLayoutTransaction(receiver);

    // The row: any stale one of this receiver goes first.
    std::erase_if(rows, [&](const auto& display) { return display.id == receiver; });
    context_.publishRows(rows);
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
    summary.appearance = services.layout.savedDisplayAppearance(receiver);
    summary.anchorID =
        saved.anchorID && *saved.anchorID != receiver ? *saved.anchorID : defaultAnchor;
    summary.calibratedOrigin = saved.calibratedOrigin;
    summary.placementProtection = saved.placementProtection;
    summary.hardwareNegotiation = ReceiverHardwareNegotiationSummary(descriptor.capabilities);
    rows.push_back(summary);
    context_.publishRows(std::move(rows));

    // The new row is already published when the layout is refreshed; on failure the rollback path
    // removes it again.
    try {
        services.layout.refreshDisplayLayout(StreamLayoutRefresh{true, true, true, hadTransaction});
    } catch (const std::exception& error) {
        failStreamStart(receiver, descriptor, userErrorText(error), sender);
        return;
    }
    if (!hadTransaction) services.layout.renewCalibrationLayoutGeneration();
    // This asks about any receiver, not just this one: while some calibration transaction is open,
    // the layout is not saved.
    if (!services.layout.hasAnyCalibrationLayoutTransaction()) {
        services.layout.saveDisplayLayout(receiver);
    }

    // Stream parameters and the session.
    const Bytes token = *pending->videoSessionToken;
    const std::uint16_t videoPort = *pending->videoPort;
    std::shared_ptr<VideoStreamSession> session;
    const std::int64_t bitrate = VideoStreamPolicy::targetBitrate(mode, profile);
    // The codec depends on both ends: what the receiver supports and which HEVC encoder the host
    // has.
    const VideoCodec codec = VideoCodecPolicy::negotiated(
        descriptor.capabilities.supportsHEVC, services.platform.sessions->hevcEncoderKind());
    // Deriving the stream identifier and making the session share one handler, so an exception
    // from either cancels the sender and enters the rollback path.
    try {
        const std::uint16_t streamID = StreamIdentifier::make(token);
        const SymmetricKey& videoKey = pending->peer.sessionKeys.hostToReceiverVideo;
        session = services.platform.sessions->make(VideoStreamSessionRequest{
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
    const Uuid streamGeneration = sessions_.attach(receiver, session);
    std::weak_ptr<VideoStreamSession> weakSession = session;
    services.cursorInput.setupCursorChannel(receiver);
    // The channel's setup can refuse the receiver; its cleanup then took the
    // session and the record, and this start is over.
    if (!sessions_.holdsSession(receiver, session) || context_.record(receiver) == nullptr) return;
    // From here the attached session, not the attempt, makes `startVideoStream` refuse a second
    // start.
    endAttempt(receiver, true);
    model.updatePending(receiver, [](PendingReceiver&) {});
    adaptation_.begin(receiver, bitrate, mode, profile);

    // Messages: the configuration first, then the appearance.
    model.send(receiver, ControlMessage::make<ControlMessageKind::streamConfiguration>(
                             StreamConfiguration{streamGeneration, receiver, mode, codec, bitrate,
                                                 videoPort, token, VideoColorMode::sdr}));
    // The row is read afresh instead of using the local `summary`; if it has gone by now, no
    // appearance is sent.
    if (auto shown = context_.row(receiver)) {
        model.send(receiver,
                   ControlMessage::make<ControlMessageKind::displayAppearance>(shown->appearance));
    }

    // The startup task carries the stream to its first frame.
    sessions_.beginStartup(receiver, weakSession, streamGeneration, descriptor);
}

void VideoStreamStart::failStreamStart(const DeviceID& receiver,
                                       const ReceiverDescriptor& descriptor,
                                       const std::string& error,
                                       const std::shared_ptr<VideoPacketSending>& sender) {
    sender->cancel();
    // True means that a new start with the restored settings is already queued; a cleanup now
    // would remove the record it needs.
    if (rollBackFailedStreamStart(receiver, descriptor, error)) return;
    context_.delegate().cleanupReceiver(receiver, kStartFailure + error);
    context_.delegate().reconnectAfterBackoff(receiver);
}

// --- the one fallback -----------------------------------------------------------------

bool VideoStreamStart::applyStreamSettingRollback(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    const std::optional<KnownGoodStreamSettings> fallback = settings_.takeRollback(receiver);
    if (!fallback) return false;
    // Without a record there is nothing to restore into, so the result is false and the caller
    // goes on to its ordinary failure handling.
    if (!context_.record(receiver)) return false;
    clearStarting(receiver);
    settings_.restore(receiver, *fallback);
    return true;
}

bool VideoStreamStart::rollBackFailedStreamStart(const DeviceID& receiver,
                                                 const ReceiverDescriptor& descriptor,
                                                 const std::string& error) {
    if (!applyStreamSettingRollback(receiver)) return false;
    // The starting mark was already cleared by `applyStreamSettingRollback`, so only the
    // generation is left to drop. Both must be gone, or the queued restart would be refused.
    endAttempt(receiver, false);
    context_.removeRows(receiver);
    // No identifier is known here, since a start can fail before its display exists.
    context_.services().platform.displays->releaseDisplay(receiver, std::nullopt);
    try {
        context_.services().layout.refreshDisplayLayout(
            StreamLayoutRefresh{false, true, true, true});
    } catch (const std::exception& refresh) {
        context_.setStatusMessage("새 화면 설정 실패 후 이전 배치를 정리하지 못했습니다: " +
                                  userErrorText(refresh));
        // Returning false sends `failStreamStart` on to the full cleanup, although the old
        // settings are already restored; no restart is queued in this case.
        return false;
    }
    context_.setStatusMessage(descriptor.name + "의 새 화면 설정을 적용하지 못해 " +
                              "이전 설정으로 한 번 복구합니다: " + error);
    // The host may stop or the receiver may leave before the queued restart runs, so both are
    // checked again then.
    context_.hop([this, receiver] {
        if (context_.running() && context_.record(receiver)) startVideoStream(receiver);
    });
    return true;
}

}  // namespace quorvel
