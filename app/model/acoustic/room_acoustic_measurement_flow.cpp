/*
 * Runs one room measurement, in which an iPhone listens while the speakers play a test sound in
 * turn. start builds the coordinator and asks the phone; the phone's ready status leads to
 * prepareSpeakerEmission, the speaker's ready receipt to scheduleEmission, and handleReport either
 * goes on to the next speaker or hands the proposals to the corrections. The run lives in the
 * controller's records, and the handlers change a copy that is stored once the step has succeeded.
 * It ends through finish or stop, which remember it for a while so that late answers are ignored
 * instead of being held against their sender.
 */
#include "app/model/acoustic/room_acoustic_measurement_flow.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/acoustic/room_acoustic_corrections.hpp"
#include "app/model/connection/pending_receiver.hpp"
#include "app/model/host_state_publisher.hpp"
#include "core/audio/program_audio_packet_protector.hpp"
#include "core/protocol/room_acoustic_measurement_wire_admission.hpp"
#include "core/room/adaptive_acoustic_correction_planner.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;
using Phase = RoomAcousticMeasurementPhase;
using EmissionPhase = RoomAcousticSpeakerEmissionPhase;
using Direction = RoomAcousticMeasurementWireDirection;

const AcousticChirpSpecification kSignal{300, 12000, 200, -24};

constexpr std::string_view kNotReady =
    "준비된 iPhone 보정 센서와 공통 시계가 확인된 iPad 스피커가 필요합니다.";
constexpr std::string_view kSessionFailed =
    "룸 측정 세션을 안전하게 만들지 못했습니다. 연결과 공통 시계를 다시 확인하세요.";
constexpr std::string_view kSpeakerContextChanged =
    "현재 iPad의 오디오 세션 또는 공통 시계가 바뀌어 룸 측정을 중지했습니다.";
constexpr std::string_view kCommonStartFailed =
    "iPhone과 iPad의 공통 예약 시각을 만들지 못했습니다.";

// Deadlines here are unsigned, so the duration must not be negative: a negative count would wrap
// to a huge value.
std::uint64_t nanoseconds(std::chrono::nanoseconds duration) {
    return static_cast<std::uint64_t>(duration.count());
}

// The receipt has to repeat the identifiers of the prepare it answers. Who sent it is not part of
// this, so callers compare the sender with speakerDeviceID themselves.
bool sameBinding(const RoomAcousticSpeakerEmissionReceipt& receipt,
                 const RoomAcousticSpeakerEmissionPrepare& prepare) {
    return receipt.protocolVersion == prepare.protocolVersion &&
           receipt.measurementSessionID == prepare.measurementSessionID &&
           receipt.challengeID == prepare.challengeID &&
           receipt.speakerDeviceID == prepare.speakerDeviceID &&
           receipt.speakerSessionID == prepare.speakerSessionID;
}

}  // namespace

std::string roomAcousticMeasurementFailureText(
    std::optional<RoomAcousticMeasurementFailure> failure) {
    using F = RoomAcousticMeasurementFailure;
    // A missing failure reads as measurementFailed, which breaks out to the general text below.
    // Without a default label a compiler can warn when a new enumerator has no text.
    switch (failure.value_or(F::measurementFailed)) {
        case F::authorizationDenied:
            return "iPhone에서 사용자가 룸 측정을 허용하지 않았습니다.";
        case F::microphonePermissionDenied:
            return "iPhone 마이크 권한이 없어 룸 측정을 시작하지 않았습니다.";
        case F::unsupportedRoute:
            return "iPhone에서 Bluetooth·외장 입력을 끄고 내장 마이크를 사용하세요.";
        case F::clockSynchronizationUnavailable:
            return "iPhone 공통 시계의 정확도가 부족해 룸 측정을 중지했습니다.";
        case F::busy:
            return "iPhone에서 다른 카메라·마이크 기능을 사용 중입니다.";
        case F::interrupted:
            return "iPhone 오디오 세션이 중단되어 룸 측정을 취소했습니다.";
        case F::signalNotFound:
            return "iPhone이 측정음을 찾지 못했습니다. 주변 소음이 줄어든 뒤 다시 시도하세요.";
        case F::lowSignalQuality:
            return "주변 소음·반사음이 커서 룸 EQ 제안을 만들지 않았습니다.";
        case F::invalidRequest:
            return "현재 연결과 일치하지 않는 룸 측정 요청을 차단했습니다.";
        case F::startDeadlineMissed:
            return "예약 시작 시각을 놓쳐 늦은 측정을 실행하지 않았습니다.";
        case F::measurementFailed:
            break;
    }
    return "iPhone 룸 음향 측정을 완료하지 못했습니다.";
}

std::string roomAcousticEmissionFailureText(
    std::optional<RoomAcousticSpeakerEmissionFailure> failure, const std::string& speakerName) {
    using F = RoomAcousticSpeakerEmissionFailure;
    // As above, a missing failure counts as the general one, here playbackFailed.
    switch (failure.value_or(F::playbackFailed)) {
        case F::authorizationDenied:
        case F::invalidRequest:
            return speakerName + "의 현재 연결과 일치하지 않는 측정 요청을 차단했습니다.";
        case F::unsupportedRoute:
            return speakerName + "에서 Bluetooth·AirPlay를 끄고 내장 스피커를 사용하세요.";
        case F::outputMuted:
            return speakerName + "의 기기 음량을 조금 높인 뒤 다시 시도하세요.";
        case F::busy:
            return speakerName + "에서 다른 오디오 기능이 사용 중입니다.";
        case F::clockSynchronizationFailed:
            return speakerName + "의 공통 시계가 바뀌어 다시 측정해야 합니다.";
        case F::startDeadlineMissed:
            return speakerName + "이 예약 시각을 놓쳐 늦은 측정음을 재생하지 않았습니다.";
        case F::interrupted:
            return speakerName + "의 측정음이 안전하게 중단되었습니다.";
        case F::playbackFailed:
            break;
    }
    return speakerName + "에서 룸 측정음을 재생하지 못했습니다.";
}

// The flow must be owned by a shared_ptr: armWatchdog takes weak_from_this, which would otherwise
// be empty and leave a watchdog that does nothing.
std::shared_ptr<RoomAcousticMeasurementFlow> RoomAcousticMeasurementFlow::create(
    AcousticFlowsController& flows, RoomAcousticCorrections& corrections) {
    return std::shared_ptr<RoomAcousticMeasurementFlow>(
        new RoomAcousticMeasurementFlow(flows, corrections));
}

RoomAcousticMeasurementFlow::RoomAcousticMeasurementFlow(AcousticFlowsController& flows,
                                                         RoomAcousticCorrections& corrections)
    : flows_(flows), corrections_(corrections) {}

// The run is kept in the controller's records, not in this object. active reads and record changes
// the same optional, so a reference obtained from either sees every later store and reset.
const std::optional<ActiveHostRoomAcousticMeasurement>& RoomAcousticMeasurementFlow::active()
    const {
    return flows_.records().activeRoomAcousticMeasurement;
}

std::optional<ActiveHostRoomAcousticMeasurement>& RoomAcousticMeasurementFlow::record() {
    return flows_.records().activeRoomAcousticMeasurement;
}

void RoomAcousticMeasurementFlow::publish(std::string text) {
    flows_.publishStatus(&HostPublishedState::roomAcousticMeasurementStatus, std::move(text));
}

std::string RoomAcousticMeasurementFlow::name(const DeviceID& receiver) const {
    return flows_.delegate().deviceDisplayName(receiver);
}

// Hands the sender to the delegate's cleanup. A handler that must also end the run calls stop
// after it.
void RoomAcousticMeasurementFlow::refuse(const DeviceID& sender, std::string_view reason) {
    flows_.delegate().cleanupReceiver(sender, std::string(reason));
}

// --- the measuring iPhone -----------------------------------------------------------------

std::optional<DeviceID> RoomAcousticMeasurementFlow::readyRoomMeasurementSensorID() const {
    const auto& readiness = flows_.roomDelegate().sensorReadiness();
    // The map's own order is UUID order: with two ready sensors the smaller
    // identifier measures, as it is the camera calibration's reference.
    for (const auto& [receiver, sensor] : readiness) {
        const PendingReceiver* pending = flows_.record(receiver);
        if (!pending) continue;
        const auto& state = pending->connectionState;
        // The sensor role must be the device's only active role. One that also plays audio is
        // passed over and the search goes on.
        if (state.activeRoles() != DeviceSessionRoles::calibrationSensor ||
            !state.readyRoles().contains(DeviceSessionRoles::calibrationSensor) ||
            state.phase() != DeviceSessionConnectionPhase::ready) {
            continue;
        }
        // From here the device is the chosen one: if it lacks the capability, the microphone
        // permission or a valid profile, the result is none, and a second ready sensor is not
        // tried.
        if (!pending->descriptor ||
            !pending->descriptor->capabilities.supportsRoomAcousticMeasurement() ||
            !sensor.microphonePermissionGranted || !sensor.microphoneProfile.isValid()) {
            return std::nullopt;
        }
        return receiver;
    }
    return std::nullopt;
}

// --- start --------------------------------------------------------------------------------

void RoomAcousticMeasurementFlow::start(bool automaticMaintenance) {
    const std::optional<DeviceID> phone = readyRoomMeasurementSensorID();
    const PendingReceiver* phoneRecord = phone ? flows_.record(*phone) : nullptr;
    if (!flows_.canStartRoomAcousticMeasurement() || !phoneRecord) {
        return publish(std::string(kNotReady));
    }
    const std::vector<DeviceID> speakers = flows_.audioReadySpeakerReceiverIDs();
    std::optional<RoomAcousticMeasurementCoordinator> coordinator;
    std::map<DeviceID, SpeakerNode> nodes;
    RoomAcousticMeasurementCoordinatorOutput output;
    // Node validation, the coordinator and its begin can all throw, so they run before the record
    // is set and the corrections are cleared. A failed start therefore sends nothing and keeps the
    // previous proposals.
    try {
        const Bytes bindingToken = ProgramAudioSessionToken::generate();
        std::vector<SpeakerNode> ordered;
        const std::size_t n = speakers.size();
        for (std::size_t i = 0; i < n; ++i) {
            const PendingReceiver* pending = flows_.record(speakers[i]);
            // Skipped here but caught by the size comparison after the loop, which fails the whole
            // start instead of measuring only some of the speakers.
            if (!pending) continue;
            SpeakerNode node;
            node.id = Uuid::random();
            node.deviceID = speakers[i];
            // A speaker without a descriptor is treated as an iPad, and the peer's name then takes
            // the place of the descriptor's.
            node.kind = pending->descriptor &&
                                pending->descriptor->capabilities.platform == DevicePlatform::iOS
                            ? AcousticSpeakerDeviceKind::iPhoneRemote
                            : AcousticSpeakerDeviceKind::iPadRemote;
            node.deviceModelIdentifier =
                pending->descriptor ? pending->descriptor->name : pending->peer.name;
            // Assumed places, spread evenly from -1 to 1 in list order: two speakers get -1 and 1,
            // three get -1, 0 and 1. A single one sits at 0, which also avoids dividing zero by
            // zero.
            node.position.xMeters =
                n == 1 ? 0.0 : 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
            node.position.yMeters = 0;
            node.position.zMeters = 0.5;
            // Taken at the start of the run. RoomAcousticCorrections puts the current revision on
            // this node before an approval, so a move made in between can be noticed there.
            node.placementRevision =
                flows_.roomDelegate().listenerPlacementRevision(speakers[i]).value_or(1);
            node.routeFingerprint = ProgramAudioSessionToken::generate();
            node.timing.route = AcousticAudioRouteKind::builtIn;
            node.timing.outputPresentationLatencyMilliseconds =
                flows_.soundDelegate()
                    .programAudioOutputLatencyMilliseconds(speakers[i])
                    .value_or(0);
            node.timing.arrivalMeasurementBasis =
                ArrivalMeasurementBasis::decomposedOutputAndPropagation;
            node.timing.confidence = 0.5;
            // These values are assumed and not read from the device, which their evidence field
            // records.
            node.capabilities =
                SpeakerAcousticCapabilities{100,
                                            16000,
                                            0.5,
                                            0.5,
                                            std::nullopt,
                                            false,
                                            SpeakerCapabilityEvidence::conservativeFallback};
            node.validate();
            nodes.insert_or_assign(node.deviceID, node);
            ordered.push_back(std::move(node));
        }
        if (ordered.size() < speakers.size()) throw std::runtime_error("speaker record missing");
        coordinator = RoomAcousticMeasurementCoordinator::make(
            Uuid::random(), *phone, bindingToken, ListenerOptimizationMode::personal, ordered,
            kCaptureMilliseconds, kSignal);
        output = coordinator->begin(flows_.now());
    } catch (const std::exception&) {
        record().reset();
        return publish(std::string(kSessionFailed));
    }

    // Read before the coordinator is moved into the record; the watchdog needs it to recognize its
    // run.
    const Uuid runID = coordinator->runID();
    record() = ActiveHostRoomAcousticMeasurement{std::move(*coordinator),
                                                 *phone,
                                                 std::move(nodes),
                                                 std::nullopt,
                                                 automaticMaintenance,
                                                 std::nullopt,
                                                 {}};
    corrections_.beginMeasurement();
    const std::string phoneName =
        phoneRecord->descriptor ? phoneRecord->descriptor->name : phoneRecord->peer.name;
    publish((automaticMaintenance ? "주기 룸 점검을 위해 " : "") + phoneName +
            "에서 마이크 측정을 허용해 주세요.");
    // sendControls takes the phone from the record, so this must follow the assignment above;
    // without a record it sends nothing.
    sendControls(output.controls);
    armWatchdog(runID);
}

// --- the iPhone's status ------------------------------------------------------------------

void RoomAcousticMeasurementFlow::handleStatus(const RoomAcousticMeasurementStatus& status,
                                               const DeviceID& sender) {
    // Late answers are sorted out first. A status for an ended run, or for a speaker already done
    // with, would otherwise fail the next check and get the phone cleaned up.
    if (isLateStatus(status.sessionID, status.challengeID, sender)) return;
    const PendingReceiver* pending = flows_.record(sender);
    const auto current = active() ? active()->coordinator.currentRequest() : std::nullopt;
    if (!active() || sender != active()->measurementDeviceID || !current || !pending ||
        !pending->descriptor) {
        return refuse(sender, "활성 룸 측정과 결속되지 않은 상태 응답을 차단했습니다.");
    }
    // The coordinator advances on a copy. If the admission or the transition throws, the stored
    // run is unchanged and stop cancels from that state.
    ActiveHostRoomAcousticMeasurement run = *active();
    try {
        RoomAcousticMeasurementWireAdmission::admit(
            ControlMessage::make<Kind::roomAcousticMeasurementStatus>(status),
            Direction::measurementDeviceToHost, sender, pending->descriptor->capabilities, current);
        run.coordinator.handle(status);
    } catch (const std::exception&) {
        refuse(sender, "올바르지 않은 룸 측정 상태 전이를 차단했습니다.");
        return stop(true, "룸 측정 상태가 일치하지 않아 안전하게 중지했습니다.");
    }
    // Stored before the switch, because prepareSpeakerEmission and stop read the run back from the
    // record.
    record() = std::move(run);
    switch (status.phase) {
        case Phase::awaitingLocalApproval:
            return publish("iPhone에서 청취 위치 마이크 측정을 허용해 주세요.");
        case Phase::ready:
            return prepareSpeakerEmission();
        case Phase::measuring:
            return publish(name(current->speakerDeviceID) +
                           " 룸 응답 측정 중 · 원음은 iPhone 밖으로 전송되지 않습니다.");
        case Phase::analyzing:
            return publish("iPhone에서 직접음·반사음과 6개 대역을 분석하는 중입니다.");
        // This status does not end the run: the proposals are made from the report, so the run
        // stays active until that arrives or something stops it.
        case Phase::completed:
            return publish("iPhone 집계 결과를 확인하는 중입니다.");
        case Phase::cancelled:
            return stop(true, "iPhone에서 룸 측정을 중지했습니다.");
        case Phase::rejected:
        case Phase::failed:
            return stop(true, roomAcousticMeasurementFailureText(status.failure));
    }
}

// --- the speaker's preparation ------------------------------------------------------------

void RoomAcousticMeasurementFlow::prepareSpeakerEmission() {
    const std::uint64_t now = flows_.now();
    const auto current = active() ? active()->coordinator.currentRequest() : std::nullopt;
    const PendingReceiver* speaker = current ? flows_.record(current->speakerDeviceID) : nullptr;
    const auto clock =
        speaker ? flows_.usableDeviceClock(current->speakerDeviceID, now) : std::nullopt;
    // A prepare that is still outstanding also stops the run, so a second ready status cannot put
    // two emissions in flight. Otherwise the speaker must still have its record, its audio session
    // token and a usable clock.
    if (!active() || active()->speakerEmissionPrepare || !current || !speaker ||
        !speaker->audioSessionToken || !clock) {
        return stop(true, std::string(kSpeakerContextChanged));
    }
    // Ties the emission to the speaker's present connection, audio session and clock generation.
    // Receipts are later compared with the copy stored in the run.
    const RoomAcousticSpeakerEmissionPrepare prepare =
        RoomAcousticSpeakerEmissionPrepare::forRequest(
            1, *current, speaker->connectionState.request().id, *speaker->audioSessionToken,
            clock->generation, clock->calibrationID, true, true);
    try {
        prepare.validate();
    } catch (const std::exception&) {
        return stop(true, "iPad 룸 측정 출력 명령을 안전하게 만들지 못했습니다.");
    }
    ActiveHostRoomAcousticMeasurement run = *active();
    // Stored before the command is sent, so that the receipt finds the prepare it answers. The
    // deadline covers only the wait for the speaker's ready receipt; scheduleEmission clears it
    // again.
    run.speakerEmissionPrepare = prepare;
    run.speakerReadyDeadlineNanoseconds = now + nanoseconds(kSpeakerReadyTimeout);
    record() = std::move(run);
    publish(name(current->speakerDeviceID) + " 내장 스피커의 측정음을 준비하는 중입니다.");
    sendToSpeaker(
        current->speakerDeviceID,
        RoomAcousticSpeakerEmissionControl{RoomAcousticSpeakerEmissionControl::Prepare{prepare}});
}

// --- the speaker's receipts ---------------------------------------------------------------

void RoomAcousticMeasurementFlow::handleReceipt(const RoomAcousticSpeakerEmissionReceipt& receipt,
                                                const DeviceID& sender) {
    if (isLateReceipt(receipt, sender)) return;
    // The conditional yields a temporary copy which the reference keeps alive, so prepare does not
    // change when the record is replaced.
    const auto& prepare = active() ? active()->speakerEmissionPrepare : std::nullopt;
    if (!prepare || sender != prepare->speakerDeviceID || !sameBinding(receipt, *prepare)) {
        // A speaker confirms every cancel it is sent; such a confirmation
        // changes nothing and blames no one.
        if (receipt.phase == EmissionPhase::cancelled) return;
        return refuse(sender, "활성 룸 측정과 결속되지 않은 스피커 응답을 차단했습니다.");
    }
    try {
        receipt.validate();
    } catch (const std::exception&) {
        return refuse(sender, "올바르지 않은 룸 측정 스피커 응답을 차단했습니다.");
    }
    switch (receipt.phase) {
        case EmissionPhase::ready:
            return scheduleEmission();
        case EmissionPhase::scheduled:
            return publish("iPhone과 " + name(sender) + "에 같은 시작 시각을 예약했습니다.");
        case EmissionPhase::started:
            return publish(name(sender) + " 측정음 재생 중");
        case EmissionPhase::completed: {
            // Moving the prepare to the finished ones makes a repeated receipt count as late, and
            // it empties the slot that prepareSpeakerEmission needs free for the next speaker. The
            // run now waits for the phone's report.
            ActiveHostRoomAcousticMeasurement run = *active();
            run.finishedPrepares.push_back(*run.speakerEmissionPrepare);
            run.speakerEmissionPrepare.reset();
            record() = std::move(run);
            return publish("측정음 출력 완료 · iPhone의 룸 응답 분석을 기다리는 중");
        }
        case EmissionPhase::cancelled:
            return stop(true, "iPad에서 룸 측정음을 중지했습니다.");
        case EmissionPhase::rejected:
        case EmissionPhase::failed:
            return stop(true, roomAcousticEmissionFailureText(receipt.failure, name(sender)));
    }
}

// --- the common start ---------------------------------------------------------------------

void RoomAcousticMeasurementFlow::scheduleEmission() {
    const auto& run = active();
    const PendingReceiver* phone = run ? flows_.record(run->measurementDeviceID) : nullptr;
    const auto phoneClock =
        phone ? flows_.usableDeviceClock(run->measurementDeviceID, flows_.now()) : std::nullopt;
    if (!run || !run->speakerEmissionPrepare || !phone || !phoneClock) {
        return stop(true, "iPhone 공통 시계가 바뀌어 룸 측정을 중지했습니다.");
    }
    const std::uint64_t now = flows_.now();
    // Compared by subtracting from the maximum, because now plus the lead could wrap around and
    // give a target in the past.
    if (now > std::numeric_limits<std::uint64_t>::max() - kStartLeadNanoseconds) {
        return stop(true, "룸 측정용 미래 재생 시각을 만들지 못했습니다.");
    }
    const std::uint64_t target = now + kStartLeadNanoseconds;
    // The coordinator gets the phone's clock calibration together with the target on the host's
    // clock; the speaker is sent the target itself further down.
    const DeviceClockCalibration calibration{phoneClock->sessionID, phoneClock->nodeID,
                                             phoneClock->generation, phoneClock->calibrationID,
                                             phoneClock->mapping};
    ActiveHostRoomAcousticMeasurement updated = *run;
    RoomAcousticMeasurementCoordinatorOutput output;
    try {
        output = updated.coordinator.scheduleStart(calibration, target, now);
    } catch (const std::exception&) {
        return stop(true, std::string(kCommonStartFailed));
    }
    // The speaker has answered, so its readiness deadline no longer applies. Left set, it would
    // let the watchdog end the run while the sound is still being played.
    updated.speakerReadyDeadlineNanoseconds.reset();
    // Copied before updated is moved into the record, since the start command and the status text
    // still need it.
    const RoomAcousticSpeakerEmissionPrepare prepare = *updated.speakerEmissionPrepare;
    record() = std::move(updated);
    sendControls(output.controls);
    const auto start = RoomAcousticSpeakerEmissionStart::forPrepare(prepare, target);
    try {
        start.validate();
    } catch (const std::exception&) {
        // The phone has been sent its start by now, so the stop has to notify: it cancels the
        // phone's measurement and the speaker's prepared emission.
        return stop(true, std::string(kCommonStartFailed));
    }
    sendToSpeaker(prepare.speakerDeviceID, RoomAcousticSpeakerEmissionControl{
                                               RoomAcousticSpeakerEmissionControl::StartAt{start}});
    publish("1.25초 뒤 " + name(prepare.speakerDeviceID) +
            " 측정음을 재생합니다. iPhone을 움직이지 마세요.");
}

// --- the iPhone's report ------------------------------------------------------------------

void RoomAcousticMeasurementFlow::handleReport(const RoomAcousticMeasurementReport& report,
                                               const DeviceID& sender) {
    if (isLateStatus(report.sessionID, report.challengeID, sender)) return;
    const PendingReceiver* pending = flows_.record(sender);
    const auto current = active() ? active()->coordinator.currentRequest() : std::nullopt;
    // The current speaker must be among the run's nodes, which is also what lets speakers.at find
    // it below.
    if (!active() || sender != active()->measurementDeviceID || !current ||
        !active()->speakers.contains(current->speakerDeviceID) || !pending ||
        !pending->descriptor) {
        return refuse(sender, "활성 룸 측정과 결속되지 않은 결과를 차단했습니다.");
    }
    ActiveHostRoomAcousticMeasurement run = *active();
    // Used only while the changed copy has not been stored, so stop cancels the run as it was
    // before this report.
    const auto fail = [&] {
        refuse(sender, "검증되지 않은 룸 음향 집계 결과를 차단했습니다.");
        stop(true, "룸 음향 결과가 현재 배치와 일치하지 않아 적용하지 않았습니다.");
    };
    RoomAcousticMeasurementCoordinatorOutput output;
    try {
        RoomAcousticMeasurementWireAdmission::admit(
            ControlMessage::make<Kind::roomAcousticMeasurementReport>(report),
            Direction::measurementDeviceToHost, sender, pending->descriptor->capabilities, current);
        output =
            run.coordinator.handle(report, run.speakers.at(current->speakerDeviceID), flows_.now());
    } catch (const std::exception&) {
        return fail();
    }
    // The report can overtake the speaker's completed receipt. With the prepare among the finished
    // ones, isLateReceipt recognizes that receipt instead of the speaker being refused for it.
    if (run.speakerEmissionPrepare) run.finishedPrepares.push_back(*run.speakerEmissionPrepare);
    run.speakerEmissionPrepare.reset();
    run.speakerReadyDeadlineNanoseconds.reset();

    // Without completed reports there is another speaker to measure: the advanced run is stored,
    // its controls go to the phone, and the cycle starts again with the phone's next ready status.
    if (!output.completedReports) {
        record() = std::move(run);
        sendControls(output.controls);
        return publish("다음 iPad 측정을 준비하는 중입니다.");
    }
    std::vector<AdaptiveAcousticCorrectionProposal> proposals;
    try {
        for (const auto& completed : *output.completedReports) {
            auto node = run.speakers.find(completed.speakerDeviceID);
            // Skipped here but caught by the size comparison below, so the corrections get a
            // proposal for every report or none at all.
            if (node == run.speakers.end()) continue;
            proposals.push_back(AdaptiveAcousticCorrectionPlanner::makeProposal(
                node->second, completed.optimizationMode, completed.bandMeasurements));
        }
        if (proposals.size() < output.completedReports->size()) {
            throw std::runtime_error("report without its speaker");
        }
        // The reviews refuse an unsound proposal before anything is kept.
        corrections_.measurementCompleted(run.speakers, proposals);
    } catch (const std::exception&) {
        return fail();
    }
    finish(run, proposals);
}

void RoomAcousticMeasurementFlow::finish(
    const ActiveHostRoomAcousticMeasurement& run,
    const std::vector<AdaptiveAcousticCorrectionProposal>& proposals) {
    // The run passed in is the handler's own copy, so it survives the reset of the record. The
    // delegate is called after that reset and finds no active run. roomMeasurementCompleted
    // belongs to this path alone, while stop also reports roomMeasurementEnded.
    flows_.cancelFlowTimeoutTask(FlowTimeoutSlot::roomAcousticMeasurement);
    remember(run);
    record().reset();
    flows_.roomDelegate().roomMeasurementCompleted(run.isAutomaticMaintenance);
    publish("iPad " + std::to_string(proposals.size()) +
            "대의 룸 EQ 제안을 만들었습니다. 사용자 승인 전에는 적용하지 않습니다.");
    flows_.roomDelegate().roomMeasurementEnded();
}

// --- sending ------------------------------------------------------------------------------

void RoomAcousticMeasurementFlow::sendControls(
    const std::vector<RoomAcousticMeasurementControl>& controls) {
    if (!active()) return;
    // Copied, so the loop does not depend on the record staying in place during the sends.
    const DeviceID phone = active()->measurementDeviceID;
    for (const auto& control : controls) {
        flows_.send(phone, ControlMessage::make<Kind::roomAcousticMeasurement>(control));
    }
}

void RoomAcousticMeasurementFlow::sendToSpeaker(const DeviceID& speaker,
                                                RoomAcousticSpeakerEmissionControl control) {
    flows_.send(speaker,
                ControlMessage::make<Kind::roomAcousticSpeakerEmission>(std::move(control)));
}

// --- stop ---------------------------------------------------------------------------------

void RoomAcousticMeasurementFlow::stop(bool notify, const std::optional<std::string>& status) {
    flows_.cancelFlowTimeoutTask(FlowTimeoutSlot::roomAcousticMeasurement);
    // Without a run only the text is published. roomMeasurementEnded is not called again, so
    // stopping twice reports one end.
    if (!active()) {
        if (status) publish(*status);
        return;
    }
    // Taken out before anything is sent, so whatever is called from here on finds no active run.
    // Moving from an optional's value leaves it engaged, hence the explicit reset.
    ActiveHostRoomAcousticMeasurement run = std::move(*record());
    record().reset();
    const RoomAcousticMeasurementCoordinatorOutput output = run.coordinator.cancel();
    // Remembered together with the outstanding prepare, so the speaker's confirmation of the
    // cancel sent below is recognized as late.
    remember(run);
    if (notify) {
        for (const auto& control : output.controls) {
            flows_.send(run.measurementDeviceID,
                        ControlMessage::make<Kind::roomAcousticMeasurement>(control));
        }
        // Only a speaker with an outstanding prepare is told. One whose emission has completed has
        // nothing left to cancel.
        if (run.speakerEmissionPrepare) {
            sendToSpeaker(
                run.speakerEmissionPrepare->speakerDeviceID,
                RoomAcousticSpeakerEmissionControl{RoomAcousticSpeakerEmissionControl::Cancel{
                    RoomAcousticSpeakerEmissionCancel::forPrepare(*run.speakerEmissionPrepare)}});
        }
    }
    if (status) publish(*status);
    flows_.roomDelegate().roomMeasurementEnded();
}

// --- watchdog -----------------------------------------------------------------------------

void RoomAcousticMeasurementFlow::armWatchdog(const Uuid& runID) {
    // Each task fires once, and watchdog arms the next one while the run goes on. The weak pointer
    // keeps a waiting task from prolonging the flow's life.
    flows_.replaceFlowTimeoutTask(
        FlowTimeoutSlot::roomAcousticMeasurement, runID, kWatchdogInterval,
        [weak = weak_from_this()](AcousticFlowsController&, const Uuid& id) {
            if (auto self = weak.lock()) self->watchdog(id);
        });
}

void RoomAcousticMeasurementFlow::watchdog(const Uuid& runID) {
    // A tick armed for an earlier run must not touch the one that followed it, so the run's id is
    // compared first.
    if (!active() || active()->coordinator.runID() != runID) return;
    const std::uint64_t now = flows_.now();
    ActiveHostRoomAcousticMeasurement run = *active();
    std::optional<RoomAcousticMeasurementCoordinatorOutput> output;
    try {
        output = run.coordinator.checkTimeout(now);
    } catch (const std::exception&) {
        return stop(true, "룸 측정 시간 제한을 확인하지 못해 중지했습니다.");
    }
    // An output means that the coordinator found its time limit passed. Its controls go out from
    // the stored state before stop cancels the run.
    if (output) {
        record() = std::move(run);
        sendControls(output->controls);
        return stop(true, std::string(kTimedOut));
    }
    // Applies only between the prepare and the speaker's ready receipt. It is checked once per
    // tick, so the run can outlast this deadline by about one interval.
    if (run.speakerEmissionPrepare && run.speakerReadyDeadlineNanoseconds &&
        now >= *run.speakerReadyDeadlineNanoseconds) {
        return stop(true, std::string(kTimedOut));
    }
    armWatchdog(runID);
}

// --- late answers of ended runs -----------------------------------------------------------

void RoomAcousticMeasurementFlow::remember(const ActiveHostRoomAcousticMeasurement& run) {
    EndedRun ended{
        run.coordinator.runID(), run.measurementDeviceID, {}, run.finishedPrepares, flows_.now()};
    // Each request's challenge is kept, because a late status or report may belong to any of the
    // run's speakers.
    for (const auto& request : run.coordinator.requests())
        ended.challengeIDs.insert(request.challengeID);
    if (run.speakerEmissionPrepare) ended.prepares.push_back(*run.speakerEmissionPrepare);
    // Expired runs are dropped before the new one is added, so the list holds only recent ones.
    forgetOldRuns();
    endedRuns_.push_back(std::move(ended));
}

void RoomAcousticMeasurementFlow::forgetOldRuns() {
    const std::uint64_t now = flows_.now();
    const std::uint64_t memory = nanoseconds(kEndedRunMemory);
    // A run exactly as old as the limit is still kept. The unsigned difference relies on now never
    // being smaller than the time the run ended.
    std::erase_if(endedRuns_,
                  [&](const EndedRun& run) { return now - run.endedAtNanoseconds > memory; });
}

bool RoomAcousticMeasurementFlow::isLateStatus(const Uuid& sessionID, const Uuid& challengeID,
                                               const DeviceID& sender) {
    // A running run's earlier speakers are done with as well.
    if (active() && active()->coordinator.runID() == sessionID &&
        active()->measurementDeviceID == sender) {
        const auto& requests = active()->coordinator.requests();
        // Requests before the current index are done with: with three requests and index 2, the
        // first two count as late and the third is live. The minimum keeps the loop inside the
        // list should the index have passed its end.
        const auto done = std::min<std::size_t>(
            requests.size(), static_cast<std::size_t>(active()->coordinator.currentSpeakerIndex()));
        for (std::size_t i = 0; i < done; ++i) {
            if (requests[i].challengeID == challengeID) return true;
        }
    }
    forgetOldRuns();
    // Run, phone and challenge must all match. A known challenge sent by another device is not
    // excused and goes on to the caller's checks.
    return std::any_of(endedRuns_.begin(), endedRuns_.end(), [&](const EndedRun& run) {
        return run.runID == sessionID && run.measurementDeviceID == sender &&
               run.challengeIDs.contains(challengeID);
    });
}

bool RoomAcousticMeasurementFlow::isLateReceipt(const RoomAcousticSpeakerEmissionReceipt& receipt,
                                                const DeviceID& sender) {
    // Sender and binding are both required, as in handleReceipt, so a receipt is not excused when
    // it names another speaker's prepare.
    const auto answers = [&](const RoomAcousticSpeakerEmissionPrepare& prepare) {
        return sender == prepare.speakerDeviceID && sameBinding(receipt, prepare);
    };
    if (active()) {
        // The running measurement's outstanding prepare is not in this list, so receipts for it
        // are not taken for late ones and reach the switch in handleReceipt.
        const auto& finished = active()->finishedPrepares;
        if (std::any_of(finished.begin(), finished.end(), answers)) return true;
    }
    forgetOldRuns();
    return std::any_of(endedRuns_.begin(), endedRuns_.end(), [&](const EndedRun& run) {
        return std::any_of(run.prepares.begin(), run.prepares.end(), answers);
    });
}

}  // namespace quorvel
