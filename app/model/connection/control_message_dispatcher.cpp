/*
 * Decides what happens to each control message of an admitted receiver. One switch refuses the
 * kinds a receiver may not send, passes others to the streams, display, audio, acoustics and clock
 * seams, and leaves the rest to handlers that compare the message with the receiver's record. A
 * channel announcement is checked, written into the record through the connection controller, and
 * only then is the stream, cursor or audio started from it. A refusal normally ends the receiver's
 * session, so handlers return right after one. The two maps kept here, keyed by receiver, have to
 * be emptied through receiverEnded() or clear().
 */
#include "app/model/connection/control_message_dispatcher.hpp"

#include <utility>

#include "app/model/connection/pending_receiver_traits.hpp"
#include "app/model/connection/remote_input_messages.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "core/audio/program_audio_error.hpp"
#include "core/clock/clock_synchronization_error.hpp"
#include "core/clock/clock_synchronization_service.hpp"
#include "core/input/remote_input_rate_limiter.hpp"
#include "core/protocol/device_session_error.hpp"
#include "core/protocol/device_session_policies.hpp"
#include "core/protocol/disconnect_reason_validation.hpp"
#include "core/protocol/input_payload_validation.hpp"
#include "core/protocol/protocol_validation_error.hpp"
#include "core/protocol/sensor_readiness_validation.hpp"
#include "core/protocol/video_payload_validation.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;

constexpr std::size_t kChannelTokenBytes = 16;

// Kinds a receiver may never send: pairing steps, host commands and the
// heartbeat, which the connection answers below the model.
constexpr const char* kRoleForbiddenText =
    "수신 기기 역할에 허용되지 않는 제어 메시지를 차단했습니다.";
constexpr const char* kSkinControlEchoText =
    "수신 기기가 보낼 수 없는 스피커 스킨 제어를 차단했습니다.";

constexpr const char* kDescriptorMismatchText =
    "인증된 기기와 화면 설명의 ID가 달라 요청을 차단했습니다.";
constexpr const char* kRolesUnsafeText =
    "요청한 화면·오디오 역할을 이 기기에서 안전하게 사용할 수 없습니다.";
constexpr const char* kTokenMismatchText = "영상과 커서 세션 토큰이 달라 연결을 차단했습니다.";

// The token must have exactly the expected length: 15 or 17 bytes fail just as an empty one does.
// Port 0 cannot name a peer's channel, so it fails too.
bool isValidChannel(std::uint16_t port, const Bytes& token) {
    return port != 0 && token.size() == kChannelTokenBytes;
}

}  // namespace

std::shared_ptr<ControlMessageDispatcher> ControlMessageDispatcher::create(Services services,
                                                                           Seams seams,
                                                                           Delegate& delegate) {
    return std::shared_ptr<ControlMessageDispatcher>(
        new ControlMessageDispatcher(std::move(services), seams, delegate));
}

// The input handler is built from the members, not from the parameter that was moved from, so
// services_ and seams_ must stay declared ahead of input_ in the class.
ControlMessageDispatcher::ControlMessageDispatcher(Services services, Seams seams,
                                                   Delegate& delegate)
    : services_(std::move(services)),
      seams_(seams),
      delegate_(delegate),
      input_(std::make_shared<RemoteInputMessages>(services_, seams_)) {}

// Null when the receiver has no record. The result points into the controller's own records, so it
// must not be used after a call that may end the receiver, such as refuse().
const PendingReceiver* ControlMessageDispatcher::record(const DeviceID& receiver) const {
    return recordOf(services_.connection.pending(), receiver);
}

// Ends the sender's session with the reason and with notify set, unlike a goodbye, where the peer
// is already leaving. Callers return straight after it, because the record they looked up may be
// gone.
void ControlMessageDispatcher::refuse(const DeviceID& sender, const std::string& reason) {
    services_.connection.cleanupReceiver(sender, reason, true);
}

void ControlMessageDispatcher::setStatus(std::string text) {
    // The edit refers to the local text and moves it out, so it depends on publish() running it
    // once, before returning.
    services_.publisher.publish([&](HostPublishedState& s) { s.statusMessage = std::move(text); });
}

// If the time mark stayed, a receiver that came back within the statistics interval would have its
// first report dropped. The sensor readiness belongs to the ended session and must be reported
// again.
void ControlMessageDispatcher::receiverEnded(const DeviceID& receiver) {
    lastStatisticsUpdate_.erase(receiver);
    referenceCalibrationSensorReadiness_.erase(receiver);
}

void ControlMessageDispatcher::clear() {
    lastStatisticsUpdate_.clear();
    referenceCalibrationSensorReadiness_.clear();
}

std::string ControlMessageDispatcher::sessionCapabilityText(bool touch, bool keyboard) {
    // The combined case has to come first, since either of the single tests below would match it
    // as well. With neither flag the text says only that the extended display is in use.
    if (touch && keyboard) return "확장 화면 · 터치 · 키보드/트랙패드";
    if (keyboard) return "확장 화면 · 키보드/트랙패드";
    if (touch) return "확장 화면 · 터치";
    return "확장 화면 사용 중";
}

// --- the switch ----------------------------------------------------------------------

void ControlMessageDispatcher::handleControlMessage(const ControlMessage& message,
                                                    const DeviceID& sender,
                                                    std::uint64_t receivedAtNanoseconds) {
    // Every kind is named, and there is no default: a new kind does not
    // build until it is decided here.
    switch (message.kind()) {
        // None of these is merely ignored: one such message costs the receiver its session.
        case Kind::pairingCommitment:
        case Kind::pairingHello:
        case Kind::trustedResumptionRequest:
        case Kind::trustedResumptionResponse:
        case Kind::pairingPINProof:
        case Kind::pairingPINResponse:
        case Kind::pairingConfirmation:
        case Kind::identityClaim:
        case Kind::beginDeviceSession:
        case Kind::beginStream:
        case Kind::streamConfiguration:
        case Kind::cursorOverlayConfiguration:
        case Kind::displayAppearance:
        case Kind::displayLayout:
        case Kind::inputGrant:
        case Kind::inputGrantRevoked:
        case Kind::calibrationCommand:
        case Kind::ping:
        case Kind::pong:
            return refuse(sender, kRoleForbiddenText);

        // From here on each group has a reason of its own, so the text the session ends with names
        // the command that was refused.
        case Kind::speakerSkinGroupContext:
        case Kind::speakerSkinGroupSelection:
            return refuse(sender, kSkinControlEchoText);
        case Kind::speakerTest:
            return refuse(sender, "수신 기기가 보낼 수 없는 스피커 시험 명령을 차단했습니다.");
        case Kind::surroundGroupPulse:
            return refuse(sender, "수신 기기가 보낼 수 없는 동기화 펄스 명령을 차단했습니다.");
        case Kind::acousticCalibration:
            return refuse(sender, "수신 기기가 보낼 수 없는 음향 측정 명령을 차단했습니다.");
        case Kind::listenerLocalization:
            return refuse(sender, "수신 기기가 보낼 수 없는 사용자 음성 측정 명령을 차단했습니다.");
        case Kind::roomAcousticMeasurement:
            return refuse(sender, "수신 기기가 보낼 수 없는 룸 음향 측정 명령을 차단했습니다.");
        case Kind::roomAcousticSpeakerEmission:
            return refuse(sender, "수신 기기가 보낼 수 없는 룸 측정용 스피커 명령을 차단했습니다.");
        case Kind::programAudio:
            return refuse(sender, "수신 기기가 보낼 수 없는 컴퓨터 소리 제어 명령을 차단했습니다.");
        case Kind::deviceClock:
            return refuse(sender, "수신 기기가 보낼 수 없는 공통 시계 명령을 차단했습니다.");
        case Kind::windowTransferResponse:
            return refuse(sender, "수신 기기가 보낼 수 없는 창 이동 응답을 차단했습니다.");
        case Kind::calibrationSurfaceValidationRequest:
            return refuse(sender, "수신 기기가 보낼 수 없는 화면 상태 확인 요청을 차단했습니다.");

        // Here and below getIf() is dereferenced without a null test, relying on the case label
        // having fixed the kind. The label and the template argument must therefore name the same
        // kind.
        case Kind::deviceSessionRoleUpgradeResult:
            return delegate_.handleRoleUpgradeResult(
                message.getIf<Kind::deviceSessionRoleUpgradeResult>()->payload, sender);
        // The cases that go to a seam pass the session's sender beside the payload, so comparing
        // it with an id claimed inside the payload is up to the seam.
        case Kind::speakerSkinGroupSelectionRequest:
            return seams_.programAudio.handleSpeakerSkinGroupSelectionRequest(
                message.getIf<Kind::speakerSkinGroupSelectionRequest>()->payload, sender);
        case Kind::speakerTestReceipt:
            return seams_.acoustics.handleSpeakerTestReceipt(
                message.getIf<Kind::speakerTestReceipt>()->payload, sender);
        case Kind::surroundGroupPulseReceipt:
            return seams_.acoustics.handleSurroundGroupPulseReceipt(
                message.getIf<Kind::surroundGroupPulseReceipt>()->payload, sender);
        case Kind::acousticCalibrationStatus:
            return seams_.acoustics.handleAcousticCalibrationStatus(
                message.getIf<Kind::acousticCalibrationStatus>()->payload, sender);
        case Kind::acousticCalibrationObservation:
            return seams_.acoustics.handleAcousticCalibrationObservation(
                message.getIf<Kind::acousticCalibrationObservation>()->payload, sender);
        case Kind::listenerLocalizationStatus:
            return seams_.acoustics.handleListenerLocalizationStatus(
                message.getIf<Kind::listenerLocalizationStatus>()->payload, sender);
        case Kind::listenerArrivalObservation:
            return seams_.acoustics.handleListenerArrivalObservation(
                message.getIf<Kind::listenerArrivalObservation>()->payload, sender);
        case Kind::speakerPlacementMotion:
            return seams_.acoustics.handleSpeakerPlacementMotion(
                message.getIf<Kind::speakerPlacementMotion>()->payload, sender);
        case Kind::roomAcousticMeasurementStatus:
            return seams_.acoustics.handleRoomAcousticMeasurementStatus(
                message.getIf<Kind::roomAcousticMeasurementStatus>()->payload, sender);
        case Kind::roomAcousticMeasurementReport:
            return seams_.acoustics.handleRoomAcousticMeasurementReport(
                message.getIf<Kind::roomAcousticMeasurementReport>()->payload, sender);
        case Kind::roomAcousticSpeakerEmissionReceipt:
            return seams_.acoustics.handleRoomAcousticSpeakerEmissionReceipt(
                message.getIf<Kind::roomAcousticSpeakerEmissionReceipt>()->payload, sender);
        // Clock replies carry the arrival time taken on the session's queue. Reading the clock
        // here instead would add the wait for the main actor, and for the messages ahead in the
        // batch, to the measured round trip.
        case Kind::programAudioClockReply:
            return seams_.programAudio.handleProgramAudioClockReply(
                message.getIf<Kind::programAudioClockReply>()->payload, sender,
                receivedAtNanoseconds);
        case Kind::programAudioRemoteCommand:
            return seams_.programAudio.handleProgramAudioRemoteCommand(
                message.getIf<Kind::programAudioRemoteCommand>()->payload, sender);
        case Kind::deviceClockReply:
            return seams_.deviceClock.handleDeviceClockReply(
                message.getIf<Kind::deviceClockReply>()->payload, sender, receivedAtNanoseconds);
        case Kind::deviceClockAcknowledgement:
            return seams_.deviceClock.handleDeviceClockAcknowledgement(
                message.getIf<Kind::deviceClockAcknowledgement>()->payload, sender);
        case Kind::calibrationObservation:
            return seams_.displays.handleCalibrationObservation(
                message.getIf<Kind::calibrationObservation>()->payload, sender);
        case Kind::calibrationDeclined: {
            const auto& declined = *message.getIf<Kind::calibrationDeclined>();
            return seams_.displays.handleCalibrationDeclined(declined.sessionID, declined.roundID,
                                                             declined.cameraID, sender);
        }
        case Kind::calibrationSurfaceValidationResponse: {
            const auto& response = *message.getIf<Kind::calibrationSurfaceValidationResponse>();
            return seams_.displays.handleCalibrationSurfaceValidationResponse(
                response.validation, response.accepted, sender);
        }

        case Kind::receiverDescriptor:
            return handleReceiverDescriptor(message.getIf<Kind::receiverDescriptor>()->payload,
                                            sender);
        case Kind::receiverReady:
            return handleReceiverReady(*message.getIf<Kind::receiverReady>(), sender);
        case Kind::cursorChannelReady:
            return handleCursorChannelReady(*message.getIf<Kind::cursorChannelReady>(), sender);
        case Kind::programAudioReady:
            return handleProgramAudioReady(*message.getIf<Kind::programAudioReady>(), sender);
        case Kind::referenceCalibrationSensorReady:
            return handleReferenceSensorReady(
                message.getIf<Kind::referenceCalibrationSensorReady>()->payload, sender);
        case Kind::inputControllerReady:
            return handleInputControllerReady(*message.getIf<Kind::inputControllerReady>(), sender);
        case Kind::streamConfigurationReady:
            return handleStreamConfigurationReady(*message.getIf<Kind::streamConfigurationReady>(),
                                                  sender);
        case Kind::statistics:
            return handleStatistics(message.getIf<Kind::statistics>()->payload, sender);
        case Kind::requestKeyFrame:
            return handleRequestKeyFrame(*message.getIf<Kind::requestKeyFrame>(), sender);
        case Kind::programAudioStatus:
            return handleProgramAudioStatus(message.getIf<Kind::programAudioStatus>()->payload,
                                            sender);
        case Kind::windowTransferRequest:
            return handleWindowTransferRequest(
                message.getIf<Kind::windowTransferRequest>()->payload, sender);
        case Kind::inputCapabilityRequest:
            return handleInputCapabilityRequest(
                message.getIf<Kind::inputCapabilityRequest>()->payload, sender);
        case Kind::inputGrantAcknowledgement:
            return handleInputGrantAcknowledgement(
                message.getIf<Kind::inputGrantAcknowledgement>()->grantID, sender);
        case Kind::input:
            return handleInput(message.getIf<Kind::input>()->payload, sender,
                               receivedAtNanoseconds);
        case Kind::releaseAllInputs:
            return handleReleaseAllInputs(sender);
        case Kind::disconnect:
            return handleDisconnect(message.getIf<Kind::disconnect>()->reason, sender);
    }
}

// --- description and channels ----------------------------------------------------------

void ControlMessageDispatcher::handleReceiverDescriptor(const ReceiverDescriptor& descriptor,
                                                        const DeviceID& sender) {
    const PendingReceiver* pending = record(sender);
    // A foreign id or a missing record only changes the status line; the session stays and the
    // record keeps its earlier descriptor.
    if (descriptor.id != sender || pending == nullptr) return setStatus(kDescriptorMismatchText);
    try {
        descriptor.validate();
    } catch (const ProtocolValidationError&) {
        return refuse(sender, kRolesUnsafeText);
    }
    // Negotiation changes a copy, so when it throws, the record still holds its former roles and
    // state. The result is stored further down in the same edit as the descriptor, and the two
    // never disagree.
    DeviceSessionConnectionState negotiated = pending->connectionState;
    try {
        negotiated.negotiate(
            DeviceSessionRoleSupport::supportedRoles(descriptor.capabilities.platform));
    } catch (const DeviceSessionError&) {
        return refuse(sender, kRolesUnsafeText);
    }
    // Asked while the record still holds the former descriptor; after the edit below there would
    // be no old one left in it to compare with.
    const bool changesStream = seams_.streams.receiverDescriptorChangesStream(sender, descriptor);
    if (changesStream) {
        // A camera calibration running on this display is cancelled before the layout transaction
        // opens, and both happen before the record shows the new descriptor.
        if (seams_.displays.isCalibratingDisplay(sender)) seams_.displays.cancelCameraCalibration();
        seams_.displays.beginCalibrationLayoutTransaction(sender);
    }
    services_.connection.updatePending(sender, [&](PendingReceiver& edited) {
        edited.descriptor = descriptor;
        edited.connectionState = negotiated;
    });
    // Three ways out: an unchanged description just asks for the stream start; a changed one with
    // a stream running or being reconfigured goes through the display change; a changed one with
    // neither starts the stream for the first time.
    if (!changesStream) return seams_.streams.startNetworkVideoStream(sender);
    if (seams_.streams.hasStreamSession(sender) ||
        seams_.streams.hasStreamReconfiguration(sender)) {
        return seams_.displays.handleDisplayConfigurationChange(sender, descriptor);
    }
    seams_.streams.startNetworkVideoStream(sender);
}

void ControlMessageDispatcher::handleReceiverReady(const ControlMessage::ReceiverReady& ready,
                                                   const DeviceID& sender) {
    const PendingReceiver* pending = record(sender);
    // The role test also stands for the null test: hasRole() has to be false without a record,
    // because pending is dereferenced below.
    if (ready.receiver != sender || !hasRole(pending, DeviceSessionRoles::display)) {
        return refuse(sender, "요청하지 않은 영상 통로 준비 응답을 차단했습니다.");
    }
    if (!isValidChannel(ready.videoPort, ready.videoSessionToken)) {
        return refuse(sender, "올바르지 않은 영상 세션 정보를 차단했습니다.");
    }
    // Port and token are fixed by the first announcement of a session. If port 6000 with token A
    // is recorded, the same pair again only retries the cursor channel, while port 6001 or token B
    // ends the session.
    if (pending->videoPort && pending->videoSessionToken) {
        if (*pending->videoPort == ready.videoPort &&
            *pending->videoSessionToken == ready.videoSessionToken) {
            // The same announcement again: the stream already runs or starts.
            return seams_.cursor.setupCursorChannel(sender);
        }
        return refuse(sender, "진행 중인 영상 세션 정보를 바꾸려는 요청을 차단했습니다.");
    }
    // The cursor channel may have been announced first. Its token then has to equal this one,
    // since both channels belong to one video session.
    if (pending->cursorSessionToken && *pending->cursorSessionToken != ready.videoSessionToken) {
        return refuse(sender, kTokenMismatchText);
    }
    // Recorded before the start calls, which get only the receiver's id and so have to find the
    // port and token in the record.
    services_.connection.updatePending(sender, [&](PendingReceiver& edited) {
        edited.videoPort = ready.videoPort;
        edited.videoSessionToken = ready.videoSessionToken;
    });
    seams_.streams.startNetworkVideoStream(sender);
    seams_.cursor.setupCursorChannel(sender);
}

void ControlMessageDispatcher::handleCursorChannelReady(
    const ControlMessage::CursorChannelReady& ready, const DeviceID& sender) {
    const PendingReceiver* pending = record(sender);
    // The cursor message has no token of its own: it repeats the video session's token, and that
    // is what gets the length check here.
    if (ready.receiver != sender || !hasRole(pending, DeviceSessionRoles::display) ||
        !isValidChannel(ready.cursorPort, ready.videoSessionToken)) {
        return refuse(sender, "올바르지 않은 커서 통로 준비 응답을 차단했습니다.");
    }
    // The mirror of the check for the video channel, for the order where video came first.
    // Whichever channel is announced second is compared with the one on record: video with token A
    // followed by cursor with token B is refused here.
    if (pending->videoSessionToken && *pending->videoSessionToken != ready.videoSessionToken) {
        return refuse(sender, kTokenMismatchText);
    }
    // A repeat of the recorded pair tries the setup again and leaves the record alone; another
    // port or token ends the session.
    if (pending->cursorPort && pending->cursorSessionToken) {
        if (*pending->cursorPort == ready.cursorPort &&
            *pending->cursorSessionToken == ready.videoSessionToken) {
            return seams_.cursor.setupCursorChannel(sender);
        }
        return refuse(sender, "진행 중인 커서 세션 정보를 바꾸려는 요청을 차단했습니다.");
    }
    services_.connection.updatePending(sender, [&](PendingReceiver& edited) {
        edited.cursorPort = ready.cursorPort;
        // The shared token is stored a second time under the cursor's name, so that a later video
        // announcement can be checked even when no video token is recorded yet.
        edited.cursorSessionToken = ready.videoSessionToken;
    });
    seams_.cursor.setupCursorChannel(sender);
}

void ControlMessageDispatcher::handleProgramAudioReady(
    const ControlMessage::ProgramAudioReady& ready, const DeviceID& sender) {
    const PendingReceiver* pending = record(sender);
    // Only the audio role is needed, and the token is not compared with the video or cursor token,
    // so a receiver without a display can announce this channel.
    if (ready.receiver != sender || !hasRole(pending, DeviceSessionRoles::audio)) {
        return refuse(sender, "요청하지 않은 오디오 통로 준비 응답을 차단했습니다.");
    }
    if (!isValidChannel(ready.audioPort, ready.audioSessionToken)) {
        return refuse(sender, "올바르지 않은 오디오 세션 정보를 차단했습니다.");
    }
    // Unlike the video handler, an identical repeat falls through to the start call below, so
    // announcing the same channel again asks for the sender again. Only a different port or token
    // is refused.
    if (pending->audioPort && pending->audioSessionToken) {
        if (*pending->audioPort != ready.audioPort ||
            *pending->audioSessionToken != ready.audioSessionToken) {
            return refuse(sender, "진행 중인 오디오 세션 정보를 바꾸려는 요청을 차단했습니다.");
        }
    } else {
        services_.connection.updatePending(sender, [&](PendingReceiver& edited) {
            edited.audioPort = ready.audioPort;
            edited.audioSessionToken = ready.audioSessionToken;
        });
    }
    seams_.programAudio.startProgramAudioSender(sender);
    // This call names no receiver and comes after the sender was asked to start for the new
    // speaker.
    seams_.programAudio.sendSpeakerSkinGroupContext();
}

void ControlMessageDispatcher::handleReferenceSensorReady(
    const ReferenceCalibrationSensorReadiness& readiness, const DeviceID& sender) {
    const PendingReceiver* pending = record(sender);
    // The sensor role must be the session's only one, and the descriptor must have arrived
    // earlier, because the validation below needs the platform from it. A readiness message sent
    // ahead of the descriptor ends the session.
    if (!hasOnlyRole(pending, DeviceSessionRoles::calibrationSensor) || !pending->descriptor) {
        return refuse(sender, "요청하지 않은 보정 센서 준비 응답을 차단했습니다.");
    }
    try {
        validate(readiness, sender, pending->descriptor->capabilities.platform);
    } catch (const ProtocolValidationError&) {
        return refuse(sender, "전용 iPhone 보정 센서의 카메라·마이크 상태를 확인하지 못했습니다.");
    }
    // A later report replaces the earlier one. It is stored before the role is marked ready, so
    // whatever reacts to the mark already finds the current readiness.
    referenceCalibrationSensorReadiness_.insert_or_assign(sender, readiness);
    delegate_.markRoleReady(sender, DeviceSessionRoles::calibrationSensor);
}

void ControlMessageDispatcher::handleInputControllerReady(
    const ControlMessage::InputControllerReady& ready, const DeviceID& sender) {
    const PendingReceiver* pending = record(sender);
    // As with the sensor, the role must stand alone and the descriptor must come first, here also
    // with iOS as its platform. There is no port or token to record, so the role becomes ready at
    // once.
    if (ready.receiver != sender || !hasOnlyRole(pending, DeviceSessionRoles::inputController) ||
        !pending->descriptor || pending->descriptor->capabilities.platform != DevicePlatform::iOS) {
        return refuse(sender, "요청하지 않은 iPhone 트랙패드 준비 응답을 차단했습니다.");
    }
    delegate_.markRoleReady(sender, DeviceSessionRoles::inputController);
}

// --- stream reports ----------------------------------------------------------------------

void ControlMessageDispatcher::handleStreamConfigurationReady(
    const ControlMessage::StreamConfigurationReady& ready, const DeviceID& sender) {
    // Speaking for another receiver ends the session, whereas an outdated configuration id is
    // dropped quietly: when configuration A has been replaced by B, a late confirmation of A may
    // still be on its way.
    if (ready.receiver != sender) {
        return refuse(sender, "다른 기기의 화면 준비 응답을 보내려는 연결을 차단했습니다.");
    }
    // A confirmation of a replaced configuration is stale.
    if (seams_.streams.streamConfigurationID(sender) != ready.configurationID) return;
    seams_.streams.handleStreamConfigurationReady(sender, ready.configurationID);
}

void ControlMessageDispatcher::handleRequestKeyFrame(const ControlMessage::RequestKeyFrame& request,
                                                     const DeviceID& sender) {
    // Both cases are dropped without ending the session. A request can cross the end of its
    // stream, and there is then nothing to encode a key frame for.
    if (request.receiver != sender || !seams_.streams.hasStreamSession(sender)) return;
    seams_.streams.requestKeyFrame(sender);
}

void ControlMessageDispatcher::handleStatistics(const ReceiverStatistics& statistics,
                                                const DeviceID& sender) {
    // Validated ahead of the interval check, so a malformed report ends the session even when a
    // well-formed one would have been skipped at that moment.
    try {
        validate(statistics);
    } catch (const ProtocolValidationError&) {
        return refuse(sender, "올바르지 않은 수신 통계를 차단했습니다.");
    }
    const std::uint64_t now = services_.clock.continuousNanoseconds();
    if (const auto last = lastStatisticsUpdate_.find(sender); last != lastStatisticsUpdate_.end()) {
        // A report exactly one interval after the last is let through, since the comparison is
        // strict. A clock reading earlier than the mark is not held back either; it passes and
        // becomes the new mark.
        if (now >= last->second && now - last->second < kStatisticsIntervalNanoseconds) return;
    }
    // Skipped reports do not move the mark, so a steady flow still gets through about once per
    // interval. The mark is set even when no stream runs and the report goes no further.
    lastStatisticsUpdate_.insert_or_assign(sender, now);
    if (!seams_.streams.hasStreamSession(sender)) return;
    // A returned reason means the stream cannot go on, and the session ends with that text;
    // without one the adaptation is finished.
    if (auto reason = seams_.streams.adaptStream(sender, statistics, now)) {
        refuse(sender, *reason);
    }
}

// --- speaker status ----------------------------------------------------------------------

void ControlMessageDispatcher::handleProgramAudioStatus(const ProgramAudioStatus& status,
                                                        const DeviceID& sender) {
    ProgramAudioSeam& audio = seams_.programAudio;
    try {
        status.validate();
    } catch (const ProgramAudioError&) {
        return refuse(sender, "올바르지 않은 오디오 상태 응답을 차단했습니다.");
    }
    if (status.receiverID != sender) {
        return refuse(sender, "다른 기기의 오디오 상태를 보내려는 응답을 차단했습니다.");
    }
    const std::optional<Uuid> session = audio.programAudioSessionID();
    // Reports of another audio session, or sent while there is none, are leftovers and are ignored
    // rather than refused.
    if (!session || status.sessionID != session) return;
    // A rejoining speaker must pass although it is not active, because its synchronized report is
    // what completes the rejoin below.
    if (!audio.isActiveReceiver(sender) && !audio.isRejoiningSpeaker(sender)) return;
    // The latency is taken from a report of whatever phase. Before capture starts it is also
    // applied at once, and if that fails the phase is not handled; once capture runs, it is only
    // recorded.
    if (status.outputLatencyMilliseconds) {
        audio.recordReportedOutputLatency(sender, *status.outputLatencyMilliseconds);
        if (!audio.isCaptureStarted() && !audio.applyReportedOutputLatency()) return;
    }
    const std::string name = deviceDisplayName(services_.publisher.state(), sender);
    switch (status.phase) {
        // A filled buffer alone does not start capture; that is asked for only after the
        // synchronized report.
        case ProgramAudioStatusPhase::ready:
            audio.markReceiverBufferReady(sender);
            return audio.setStatusText(name + " 오디오 버퍼 준비 중");
        case ProgramAudioStatusPhase::synchronized: {
            audio.setStatusText(name + " 재생 시각 확인 완료");
            // Without both the generation and the calibration id there is nothing to acknowledge,
            // so the speaker gets the status text but does not count towards the start.
            if (!status.clockGeneration || !status.clockCalibrationID) return;
            ClockSynchronizationService* clock = audio.clockService();
            if (clock == nullptr) return;
            // The service throws when the acknowledgement does not fit its state. The report is
            // then dropped: no rejoin and no start follow, and the session stays open.
            try {
                clock->acknowledgeCalibration(sender, *session, *status.clockGeneration,
                                              *status.clockCalibrationID);
            } catch (const ClockSynchronizationError&) {
                return;
            }
            audio.publishClockDiagnostics();
            // The rejoin is completed before the start is asked for, so the start check sees this
            // speaker in its place. The check is repeated after every accepted acknowledgement, as
            // each may be the one it waits for.
            audio.completeChannelRejoin(sender, *session);
            return audio.startCaptureWhenSynchronized(*session);
        }
        case ProgramAudioStatusPhase::playing: {
            // The pause belongs to the group: a report sent before this
            // speaker applied it must not resume the group behind the others'
            // backs. A speaker that wants to play asks with a remote command.
            if (status.playbackHealth) {
                audio.publishPlaybackHealth(*status.playbackHealth, sender);
                // True means the health observation has dealt with the report, and the general
                // playing text below is left out.
                if (audio.observePlaybackHealth(*status.playbackHealth, sender)) return;
            }
            const std::string active = std::to_string(audio.activeReceiverCount());
            const auto missing = audio.missingSpeakerCount();
            // With 4 active and 2 missing speakers the text reports degraded surround with both
            // numbers. An unknown or zero missing count gives the ordinary text with the active
            // count alone.
            const std::string text =
                missing && *missing > 0 ? "서라운드 성능 저하 · 활성 " + active + "대 · 누락 " +
                                              std::to_string(*missing) + "대"
                                        : "컴퓨터 음악·영상 소리 전송 중 · 수신기 " + active + "대";
            // Playing reports keep coming, so the text is set only when it differs, which avoids
            // publishing the same state again.
            if (text != audio.statusText()) audio.setStatusText(text);
            return;
        }
        case ProgramAudioStatusPhase::paused:
            return audio.setStatusText("서라운드 그룹 일시 정지 · 요청 기기 " + name);
        case ProgramAudioStatusPhase::stopped:
            // A stop matters only while program audio is enabled; when it has been switched off, a
            // stopping speaker is the expected result and needs no recovery.
            if (audio.isProgramAudioEnabled()) audio.updateSurroundRecovery(sender, false, false);
            return;
        case ProgramAudioStatusPhase::rejected:
        case ProgramAudioStatusPhase::failed:
            // The failure is first offered to the observer, and the surround recovery is updated
            // only if the observer did not take it. Otherwise two reactions would run for one
            // report.
            if (!audio.observeStatusFailure(status.failure, sender)) {
                audio.updateSurroundRecovery(sender, false, false);
            }
            return;
    }
}

// --- input and windows ---------------------------------------------------------------------

void ControlMessageDispatcher::handleWindowTransferRequest(const WindowTransferRequest& request,
                                                           const DeviceID& sender) {
    // This handler and the four after it only forward to the shared input object; rules for input
    // and window transfer belong there, not here.
    input_->handleWindowTransferRequest(request, sender);
}

void ControlMessageDispatcher::handleInputCapabilityRequest(
    const RemoteInputCapabilityRequest& request, const DeviceID& sender) {
    input_->handleInputCapabilityRequest(request, sender);
}

void ControlMessageDispatcher::handleInputGrantAcknowledgement(const Uuid& grantID,
                                                               const DeviceID& sender) {
    input_->handleInputGrantAcknowledgement(grantID, sender);
}

void ControlMessageDispatcher::handleInput(const RemoteInputEnvelope& envelope,
                                           const DeviceID& sender,
                                           std::uint64_t receivedAtNanoseconds) {
    // The arrival time from the session's queue goes along, so the input object can judge timing
    // without the delay of the main-actor batches.
    input_->handleInput(envelope, sender, receivedAtNanoseconds);
}

void ControlMessageDispatcher::handleReleaseAllInputs(const DeviceID& sender) {
    input_->handleReleaseAllInputs(sender);
}

// --- goodbye ---------------------------------------------------------------------------------

void ControlMessageDispatcher::handleDisconnect(const std::string& reason, const DeviceID& sender) {
    try {
        // The reason becomes part of the text the session ends with, so it is validated before
        // use. An invalid one still ends the session, but with a fixed text and without pausing
        // automatic reconnection.
        validateDisconnectReason(reason);
    } catch (const ProtocolValidationError&) {
        return services_.connection.cleanupReceiver(
            sender, "올바르지 않은 연결 종료 통지를 차단했습니다.", false);
    }
    // The pause has to come before the cleanup, so that anything the cleanup decides about
    // reconnecting already sees it; in the other order a reconnect could be scheduled to a
    // receiver that just left.
    delegate_.suppressAutomaticReconnect(sender);
    // Notify is false because the peer has announced its own end and needs no goodbye in return.
    services_.connection.cleanupReceiver(
        sender,
        "수신기가 연결을 종료했습니다: " + reason +
            " 자동 재연결은 이 컴퓨터에서 앱을 실행하는 동안 일시 중지됩니다. "
            "다시 사용하려면 주변 기기에서 직접 연결하세요.",
        false);
}

}  // namespace quorvel
