/*
 * Drives a two-way chirp measurement between the first and last speaker of the delegate's order
 * and ends it with a distance or a refusal. Control runs from start through a Prepare for both
 * devices, their ready statuses, sendStart and its StartAt messages, to two observations that
 * finishWithResult joins. A weak signal can loop back through retry, and cancel ends a run without
 * a distance. The state of the run lives in the delegate's record, so an empty record means that
 * none is running. Session and challenge IDs tie incoming messages to the current attempt.
 */
#include "app/model/acoustic/acoustic_distance_flow.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/acoustic/acoustic_calibration_automatic_retry_policy.hpp"
#include "core/acoustic/acoustic_calibration_exchange_builder.hpp"
#include "core/acoustic/acoustic_ranging_estimator.hpp"
#include "core/clock/master_media_clock.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;
using Phase = AcousticCalibrationPhase;
using Failure = AcousticCalibrationFailure;
using Role = AcousticCalibrationRole;
namespace RetryPolicy = AcousticCalibrationAutomaticRetryPolicy;

// The later chirp is due at 1500 ms and lasts 180 ms, so it ends at 1680 ms, inside the 2800 ms
// capture length. Check this sum when changing any of these values.
constexpr std::uint64_t kCaptureMilliseconds = 2800;
constexpr std::uint64_t kInitiatorEmissionMilliseconds = 800;
// The first chirp ends at 800 + 180 = 980 ms, which leaves 520 ms of silence before this one, so
// the two emissions do not overlap.
constexpr std::uint64_t kResponderEmissionMilliseconds = 1500;
constexpr std::uint64_t kChirpMilliseconds = 180;
// Both chirps use the same band and differ only in direction: the initiator sweeps up from 500 to
// 3500 Hz, the responder down from 3500 to 500 Hz.
constexpr double kLowHz = 500;
constexpr double kHighHz = 3500;

// Shared by the rejections in finishWithResult: a missing role, an exception while joining or
// estimating, an unreliable room and too little confidence all show this line.
constexpr std::string_view kUnacceptableResult =
    "반사음·지연 오차가 커서 거리 결과를 적용하지 않았습니다. 화면 연결은 유지됩니다.";

// Turns the throwing check into a yes or no, so that start and retry can refuse before they touch
// the record. An empty map passes, and an exception of another type goes on to the caller.
bool validates(const std::map<DeviceID, AcousticCalibrationRequest>& requests) {
    try {
        for (const auto& [_, request] : requests) request.validate();
    } catch (const AcousticCalibrationError&) {
        return false;
    }
    return true;
}

}  // namespace

// The two requests mirror each other: what one device emits, and when, is what the other is told
// to detect. The initiator emits the rising chirp at 800 ms and expects the falling one at 1500
// ms; the responder has both pairs swapped. The map is keyed by device, so equal IDs would leave a
// single request; start rules that out by comparing the two ends first.
std::map<DeviceID, AcousticCalibrationRequest> acousticDistanceRequests(
    const Uuid& sessionID, const Uuid& challengeID, const DeviceID& initiator,
    const Bytes& initiatorToken, const DeviceID& responder, const Bytes& responderToken,
    double targetPeakDBFS) {
    const AcousticChirpSpecification rising{kLowHz, kHighHz, kChirpMilliseconds, targetPeakDBFS};
    const AcousticChirpSpecification falling{kHighHz, kLowHz, kChirpMilliseconds, targetPeakDBFS};
    // The values go in by position, the device's own offset before its peer's and its own chirp
    // before its peer's. Swapping two of the same type would still compile but break the
    // mirroring.
    const auto request = [&](const DeviceID& to, const Bytes& token, Role role) {
        const bool first = role == Role::initiator;
        return AcousticCalibrationRequest{
            sessionID,
            challengeID,
            to,
            initiator,
            responder,
            token,
            role,
            kCaptureMilliseconds,
            first ? kInitiatorEmissionMilliseconds : kResponderEmissionMilliseconds,
            first ? kResponderEmissionMilliseconds : kInitiatorEmissionMilliseconds,
            first ? rising : falling,
            first ? falling : rising,
            true,
            true};
    };
    std::map<DeviceID, AcousticCalibrationRequest> requests;
    requests.insert_or_assign(initiator, request(initiator, initiatorToken, Role::initiator));
    requests.insert_or_assign(responder, request(responder, responderToken, Role::responder));
    return requests;
}

// A missing failure and measurementFailed share the general line. The switch has no default label,
// so a compiler that checks enum switches can point out a newly added failure.
std::string acousticCalibrationFailureText(std::optional<AcousticCalibrationFailure> failure,
                                           const std::string& name) {
    if (!failure) return name + "에서 위치 측정을 완료하지 못했습니다.";
    switch (*failure) {
        case Failure::authorizationDenied:
            return name + "에서 사용자가 위치 측정을 허용하지 않았습니다.";
        case Failure::microphonePermissionDenied:
            return name + "의 마이크 권한이 없어 측정을 시작하지 않았습니다.";
        case Failure::unsupportedRoute:
            return name +
                   "에서 Bluetooth·AirPlay·외장 오디오를 끄고 내장 마이크·스피커를 사용하세요.";
        case Failure::outputMuted:
            return name + "의 기기 음량을 조금 높인 뒤 다시 시도하세요.";
        case Failure::busy:
            return name + "에서 다른 소리 기능이 사용 중입니다.";
        case Failure::interrupted:
            return name + "의 오디오 세션이 중단돼 측정을 취소했습니다.";
        // handleStatus asks retry first, so a running measurement shows this line only once retry
        // has declined the failure.
        case Failure::signalNotFound:
            return name +
                   "에서 안전 최대 측정음도 찾지 못했습니다. 기기 시스템 음량을 높이고 두 기기의 "
                   "거리를 줄인 뒤 다시 시도하세요.";
        case Failure::invalidExchangeOrder:
            return name + "과 상대 기기의 측정음 순서가 맞지 않아 결과를 적용하지 않았습니다.";
        case Failure::lowSignalQuality:
            return name + "의 주변 소음·반사음이 커서 결과를 적용하지 않았습니다.";
        case Failure::clockSynchronizationFailed:
            return name + "의 공통 시계가 달라져 측정을 안전하게 취소했습니다.";
        case Failure::startDeadlineMissed:
            return name + "의 측정 예약 시각이 지나 오래된 소리를 재생하지 않았습니다.";
        case Failure::invalidRequest:
            return name + "의 현재 연결과 일치하지 않는 측정 요청을 차단했습니다.";
        case Failure::measurementFailed:
            break;
    }
    return name + "에서 위치 측정을 완료하지 못했습니다.";
}

// The views point to string literals and stay valid for the whole program. An unreliable condition
// has no text of its own and gives an empty view.
std::string_view acousticEnvironmentVerdict(AcousticEnvironmentCondition condition) {
    switch (condition) {
        case AcousticEnvironmentCondition::suitable:
            return "주변 소음·반사음 양호";
        case AcousticEnvironmentCondition::elevatedNoise:
            return "주변 소음 감지 · 다음 측정음은 안전 범위에서 자동 보강";
        case AcousticEnvironmentCondition::strongReflections:
            return "반사음 감지 · 거리만 사용, 청취 위치 룸 보정 권장";
        case AcousticEnvironmentCondition::noiseAndReflections:
            return "소음·반사음 감지 · 청취 위치에서 다시 측정 권장";
        case AcousticEnvironmentCondition::unreliable:
            break;
    }
    return "";
}

// Both numbers are rounded to whole units: 1.234 m and 0.876 become 123 cm and 88%. snprintf is
// bounded by the buffer size, so an extreme value is cut short instead of running past the array.
std::string acousticDistanceResultText(double distanceMeters, double confidence,
                                       AcousticEnvironmentCondition condition) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%.0f cm · 신뢰도 %.0f%%", distanceMeters * 100,
                  confidence * 100);
    return "기기 사이 거리 약 " + std::string(numbers) + " · " +
           std::string(acousticEnvironmentVerdict(condition)) +
           " · 좌우 방향은 카메라 또는 사용자 확인이 필요합니다. 이 결과는 룸 EQ가 아닙니다.";
}

// The constructor is private, so std::make_shared could not reach it. The flow has to be owned by
// a shared_ptr, because the deadline in start takes weak_from_this, which would be empty otherwise
// and turn the timer into a no-op.
std::shared_ptr<AcousticDistanceFlow> AcousticDistanceFlow::create(MainActor& mainActor,
                                                                   Delegate& delegate) {
    return std::shared_ptr<AcousticDistanceFlow>(new AcousticDistanceFlow(mainActor, delegate));
}

AcousticDistanceFlow::AcousticDistanceFlow(MainActor& mainActor, Delegate& delegate)
    : mainActor_(mainActor), delegate_(delegate) {}

// The text is stored before the delegate is told, so a delegate that reads status() during the
// callback already gets the new line.
void AcousticDistanceFlow::publish(std::string text) {
    status_ = std::move(text);
    delegate_.publishStatus(status_);
}

// Both callers clear the record and publish the status line first, so the listener finds no
// measurement running when it hears of the end. An empty result means that no distance was
// accepted.
void AcousticDistanceFlow::tellEnded(int attempts,
                                     std::optional<AcousticDistanceResult> result) const {
    delegate_.ended({attempts, std::move(result)});
}

void AcousticDistanceFlow::send(const DeviceID& receiver,
                                AcousticCalibrationControl control) const {
    delegate_.send(receiver, ControlMessage::make<Kind::acousticCalibration>(std::move(control)));
}

// The refusals here come before the record is created. They only publish a line and do not report
// an end to the delegate, since nothing was running.
void AcousticDistanceFlow::start() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (!delegate_.canStart()) {
        return publish("스피커 역할로 안정적으로 연결된 iPhone/iPad 두 대 이상이 필요합니다.");
    }
    const auto ordered = delegate_.orderedDeviceIDs();
    // A receiver without a binding and one bound without an audio session token both come out as
    // none.
    const auto bindingOf = [&](const DeviceID& device) -> std::optional<Bytes> {
        const auto binding = delegate_.receiverBinding(device);
        return binding ? binding->audioSessionToken : std::nullopt;
    };
    std::optional<Bytes> initiatorToken;
    std::optional<Bytes> responderToken;
    // With no device, or with the same one at both ends, the tokens stay empty and the check below
    // refuses the start.
    if (!ordered.empty() && ordered.front() != ordered.back()) {
        initiatorToken = bindingOf(ordered.front());
        responderToken = bindingOf(ordered.back());
    }
    if (!initiatorToken || !responderToken) {
        return publish("양끝 두 기기의 현재 오디오 세션을 확인하지 못했습니다.");
    }
    // Index 0 is the level of the first attempt; retry asks for the following ones with
    // attemptIndex + 1.
    const auto level = RetryPolicy::targetPeakDBFS(0);
    if (!level) return publish("안전한 음향 측정 시작 단계를 만들지 못했습니다.");
    // The session ID stays the same for the whole run, while retry replaces the challenge ID for
    // each new attempt.
    const Uuid sessionID = delegate_.newSessionID();
    const Uuid challengeID = Uuid::random();
    auto requests =
        acousticDistanceRequests(sessionID, challengeID, ordered.front(), *initiatorToken,
                                 ordered.back(), *responderToken, *level);
    if (!validates(requests)) {
        return publish("현재 연결에 안전하게 묶인 측정 요청을 만들지 못했습니다.");
    }
    // From here on a measurement counts as running. The record must be filled before the Prepare
    // messages go out, because handleStatus drops answers whose IDs or sender do not match it.
    delegate_.record().emplace();
    delegate_.record()->sessionID = sessionID;
    delegate_.record()->challengeID = challengeID;
    delegate_.record()->requests = std::move(requests);
    publish(
        "양끝 두 기기에서 ‘마이크 허용 후 측정’을 눌러 주세요. 허용 전에는 마이크를 켜지 "
        "않습니다.");
    for (const auto& [receiver, request] : delegate_.record()->requests) {
        send(receiver, {AcousticCalibrationControl::Prepare{request}});
    }
    timeout_.cancel();
    // Armed once per run and not renewed by retry, so the attempts share one deadline. The weak
    // pointer keeps the timer from prolonging the flow's life. The session check ignores a run
    // under another session, but several runs may share one, so cancel and finishWithResult also
    // have to stop the timer.
    timeout_ = mainActor_.postDelayed(kTimeout, [weak = weak_from_this(), sessionID] {
        auto self = weak.lock();
        if (self && self->delegate_.record() && self->delegate_.record()->sessionID == sessionID) {
            self->cancel("허용 또는 측정 시간이 지나 소리 위치 측정을 중지했습니다.");
        }
    });
}

// Treats bad and late messages differently. A malformed status, or one that names another device,
// gets its sender cleaned up, while a well-formed one that does not belong to the current attempt
// is dropped silently.
void AcousticDistanceFlow::handleStatus(const AcousticCalibrationStatus& status,
                                        const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    try {
        status.validate();
    } catch (const AcousticCalibrationError&) {
        return delegate_.cleanupReceiver(sender, "올바르지 않은 음향 측정 상태를 차단했습니다.");
    }
    if (status.receiverID != sender) {
        return delegate_.cleanupReceiver(sender, "다른 기기의 음향 측정 상태를 차단했습니다.");
    }
    // After a retry, a device may still report on the previous challenge. Without this check its
    // cancelled phase would end the new attempt.
    if (!delegate_.record() || status.sessionID != delegate_.record()->sessionID ||
        status.challengeID != delegate_.record()->challengeID ||
        !delegate_.record()->requests.contains(sender)) {
        return;
    }
    // A lambda, so the delegate is asked for the name only in the phases that show it.
    const auto name = [&] { return delegate_.displayName(sender); };
    switch (status.phase) {
        case Phase::awaitingLocalApproval:
            return publish(name() + "에서 사용자 허용을 기다리는 중입니다.");
        case Phase::ready:
            // A set, so a device that reports ready twice counts once: the line goes from 1/2 to
            // 2/2 only when the other device answers.
            delegate_.record()->readyReceiverIDs.insert(sender);
            publish("측정 준비 " + std::to_string(delegate_.record()->readyReceiverIDs.size()) +
                    "/" + std::to_string(delegate_.record()->requests.size()) + "대");
            return sendStart();
        case Phase::measuring:
            return publish(name() + " 측정 중 · 원본 녹음은 기기 안에서만 처리");
        case Phase::completed:
            return publish(name() + " 결과 확인 완료");
        case Phase::cancelled:
            return cancel("수신 기기에서 위치 측정을 중지했습니다.");
        case Phase::rejected:
        // A failure on one device ends or repeats the attempt for both, because the distance needs
        // both observations. Without a stated failure retry declines, and the run is cancelled
        // with the general text.
        case Phase::failed:
            if (!retry(status.failure)) {
                cancel(acousticCalibrationFailureText(status.failure, name()));
            }
            return;
    }
}

// May be called any number of times, from ready statuses and from clock acknowledgements. hasBegun
// lets it commit once per attempt, and retry clears the flag for the next one.
void AcousticDistanceFlow::sendStart() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (!delegate_.record() || delegate_.record()->hasBegun) return;
    std::set<DeviceID> devices;
    for (const auto& [receiver, _] : delegate_.record()->requests) devices.insert(receiver);
    if (delegate_.record()->readyReceiverIDs != devices) return;
    // One reading serves both devices, so their clocks are judged at the same instant.
    const std::uint64_t now = delegate_.now();
    std::map<DeviceID, ActiveHostAcousticClockBinding> bindings;
    for (const auto& receiver : devices) {
        const auto binding = delegate_.receiverBinding(receiver);
        const auto update =
            binding ? delegate_.synchronizedUpdate(receiver, binding->deviceSessionID, now)
                    : std::nullopt;
        // Nothing has been written to the record yet, so the attempt simply keeps waiting, and a
        // later call starts over with fresh bindings.
        if (!update) return publish("두 기기 준비 완료 · 최신 공통 시계 확인 중");
        bindings.insert_or_assign(
            receiver, ActiveHostAcousticClockBinding{binding->deviceSessionID, update->generation,
                                                     update->calibrationID});
    }
    delegate_.record()->clockBindings = std::move(bindings);
    // Set before the calls to the delegate below, so that a nested sendStart returns at once, and
    // before any StartAt goes out, because handleObservation drops observations of an attempt that
    // has not begun.
    delegate_.record()->hasBegun = true;
    for (const auto& receiver : devices) delegate_.dropPendingCalibrationPublication(receiver);
    publish("두 기기 준비 완료 · 공통 시각에 약 3초 동안 짧은 측정을 진행합니다.");
    std::uint64_t base = 0;
    try {
        // Both targets are derived from this single reading. Reading the clock per device would
        // add the time spent between two sends to the gap between the chirps.
        base = MasterMediaClock{[this] { return delegate_.now(); }}.presentationTime(
            kStartLeadMilliseconds);
    } catch (const MasterMediaClockError&) {
        return cancel("음향 측정의 공통 시작 시각을 만들지 못했습니다.");
    }
    // The smallest offset becomes zero on the common clock. With 800 and 1500 ms the initiator is
    // due at base and the responder at base + 700,000,000 ns. Being the minimum, it also keeps the
    // unsigned subtraction below from wrapping.
    std::uint64_t reference = UINT64_MAX;
    for (const auto& [_, request] : delegate_.record()->requests) {
        reference = std::min(reference, request.emissionOffsetMilliseconds);
    }
    // A copy, since a call made while sending could cancel the run and clear the record. The check
    // at the top of the loop then stops the remaining starts.
    const auto requests = delegate_.record()->requests;
    for (const auto& [receiver, request] : requests) {
        if (!delegate_.record()) return;
        const auto binding = delegate_.record()->clockBindings.find(receiver);
        if (binding == delegate_.record()->clockBindings.end()) {
            return cancel("음향 측정의 공통 시계 결속을 확인하지 못했습니다.");
        }
        std::uint64_t offset = 0;
        std::uint64_t target = 0;
        // Milliseconds become nanoseconds here. A wrapped product or sum would give a time far too
        // early, so overflow cancels the run; cancel also reaches a device that already has its
        // StartAt.
        if (__builtin_mul_overflow(request.emissionOffsetMilliseconds - reference,
                                   std::uint64_t{1'000'000}, &offset) ||
            __builtin_add_overflow(base, offset, &target)) {
            return cancel("음향 측정 예약 시각이 안전 범위를 벗어났습니다.");
        }
        const auto start = AcousticCalibrationStart::forRequest(
            request, binding->second.deviceSessionID, binding->second.generation,
            binding->second.calibrationID, target);
        try {
            start.validate();
        } catch (const AcousticCalibrationError&) {
            return cancel("음향 측정 시작 명령을 안전하게 만들지 못했습니다.");
        }
        send(receiver, {AcousticCalibrationControl::StartAt{start}});
    }
}

// Returns true when a new attempt is under way. Each false return comes before the record is
// changed, so the caller can still cancel the current attempt with its own requests.
bool AcousticDistanceFlow::retry(std::optional<AcousticCalibrationFailure> failure) {
    if (!delegate_.record() || !failure ||
        !RetryPolicy::shouldRetry(*failure, delegate_.record()->attemptIndex)) {
        return false;
    }
    const auto level = RetryPolicy::targetPeakDBFS(delegate_.record()->attemptIndex + 1);
    if (!level) return false;
    // The new challenge is what lets both handlers tell answers to this attempt from late ones to
    // the last.
    const Uuid challengeID = Uuid::random();
    auto requests = delegate_.record()->requests;
    for (auto& [_, request] : requests) {
        request.challengeID = challengeID;
        // Emitted and detected chirps are raised together in both requests, so what one device
        // listens for still matches what the other plays.
        request.emittedChirp.targetPeakDBFS = *level;
        request.detectedChirp.targetPeakDBFS = *level;
    }
    if (!validates(requests)) return false;
    // The old requests are kept because their Cancel messages must carry the old challenge.
    const auto old = std::exchange(delegate_.record()->requests, requests);
    delegate_.record()->challengeID = challengeID;
    // State of the finished attempt must not leak into the next. Leftover ready IDs would let
    // sendStart go ahead without fresh answers, and leftover observations would make new ones look
    // like duplicates.
    delegate_.record()->clockBindings.clear();
    delegate_.record()->readyReceiverIDs.clear();
    delegate_.record()->observations.clear();
    delegate_.record()->hasBegun = false;
    delegate_.record()->attemptIndex += 1;
    // Each device is sent the Cancel of its old attempt ahead of the new Prepare.
    for (const auto& [receiver, request] : old) {
        send(receiver, {AcousticCalibrationControl::Cancel{request.sessionID, request.challengeID,
                                                           request.receiverID}});
    }
    for (const auto& [receiver, request] : requests) {
        send(receiver, {AcousticCalibrationControl::Prepare{request}});
    }
    // attemptIndex has already been raised and counts from zero, so the first retry shows as step
    // 2.
    publish("측정음이 약해 안전 범위에서 자동 재시도합니다 · " +
            std::to_string(delegate_.record()->attemptIndex + 1) + "/" +
            std::to_string(RetryPolicy::maximumAttemptCount) + "단계");
    return true;
}

// Follows the same split as handleStatus: malformed or misattributed input cleans up the sender,
// anything stale or unexpected is ignored. Any standard exception counts as malformed here.
void AcousticDistanceFlow::handleObservation(const AcousticCalibrationObservation& observation,
                                             const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    try {
        observation.validate();
    } catch (const std::exception&) {
        return delegate_.cleanupReceiver(sender, "올바르지 않은 음향 측정 결과를 차단했습니다.");
    }
    if (observation.receiverID != sender) {
        return delegate_.cleanupReceiver(sender, "다른 기기의 음향 측정 결과를 차단했습니다.");
    }
    // No correct device measures before its start went out, so an
    // observation of an attempt that has not begun is not one to trust.
    if (!delegate_.record() || !delegate_.record()->hasBegun ||
        observation.sessionID != delegate_.record()->sessionID ||
        observation.challengeID != delegate_.record()->challengeID) {
        return;
    }
    const auto request = delegate_.record()->requests.find(sender);
    // The role must be the one this device was asked to play, and its first observation stands; a
    // second one is ignored.
    if (request == delegate_.record()->requests.end() || request->second.role != observation.role ||
        delegate_.record()->observations.contains(sender)) {
        return;
    }
    delegate_.record()->observations.insert_or_assign(sender, observation);
    if (delegate_.record()->observations.size() < delegate_.record()->requests.size()) return;
    finishWithResult();
}

// Called by handleObservation once each request has its observation, so the record is present. The
// two pointers refer into that record and must not be used after it is reset.
void AcousticDistanceFlow::finishWithResult() {
    const AcousticCalibrationObservation* initiator = nullptr;
    const AcousticCalibrationObservation* responder = nullptr;
    for (const auto& [_, observation] : delegate_.record()->observations) {
        (observation.role == Role::initiator ? initiator : responder) = &observation;
    }
    std::optional<BidirectionalAcousticExchange> exchange;
    std::optional<AcousticEnvironmentAssessment> assessment;
    std::optional<AcousticRangeEstimate> estimate;
    try {
        if (initiator && responder) {
            exchange = AcousticCalibrationExchangeBuilder::makeExchange(*initiator, *responder);
            assessment = AcousticEnvironmentAssessor::assess(exchange->signalToNoiseRatioDB,
                                                             exchange->multipathQuality);
            // An unreliable room leaves the estimate empty, which is rejected below just like a
            // failed calculation.
            if (assessment->isReliable()) estimate = AcousticRangingEstimator::estimate(*exchange);
        }
    } catch (const std::exception&) {
        estimate.reset();
    }
    // A confidence of exactly 0.62 is accepted. The record is still in place here, because cancel
    // needs it to notify both devices and report the end.
    if (!estimate || estimate->confidence < kMinimumConfidence) {
        return cancel(std::string(kUnacceptableResult));
    }
    // Read before the record is reset; index 0 means one attempt.
    const int attempts = delegate_.record()->attemptIndex + 1;
    timeout_.cancel();
    delegate_.record().reset();
    publish(acousticDistanceResultText(estimate->distanceMeters, estimate->confidence,
                                       assessment->condition));
    tellEnded(attempts, AcousticDistanceResult{*exchange, *assessment, *estimate});
}

// Ends a run without a distance. Passing no status leaves the previous line standing, but a
// running measurement is still reported as ended.
void AcousticDistanceFlow::cancel(std::optional<std::string> status) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    timeout_.cancel();
    if (!delegate_.record()) {
        if (status) publish(std::move(*status));
        return;
    }
    const int attempts = delegate_.record()->attemptIndex + 1;
    // The requests are moved out and the record cleared before anything is sent, so a nested
    // cancel finds nothing running and the end is reported only once.
    const auto requests = std::move(delegate_.record()->requests);
    delegate_.record().reset();
    for (const auto& [receiver, request] : requests) {
        send(receiver, {AcousticCalibrationControl::Cancel{request.sessionID, request.challengeID,
                                                           request.receiverID}});
    }
    if (status) publish(std::move(*status));
    tellEnded(attempts, std::nullopt);
}

}  // namespace quorvel
