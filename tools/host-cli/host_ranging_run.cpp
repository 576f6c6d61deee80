#include "tools/host-cli/host_ranging_run.hpp"

#include <algorithm>
#include <cstdio>

#include "core/acoustic/acoustic_calibration_automatic_retry_policy.hpp"
#include "core/acoustic/acoustic_calibration_exchange_builder.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;
using Phase = AcousticCalibrationPhase;
using Failure = AcousticCalibrationFailure;
namespace RetryPolicy = AcousticCalibrationAutomaticRetryPolicy;

constexpr std::uint64_t kCaptureMilliseconds = 2800;
constexpr std::uint64_t kInitiatorEmissionMilliseconds = 800;
constexpr std::uint64_t kResponderEmissionMilliseconds = 1500;
constexpr std::uint64_t kChirpMilliseconds = 180;
constexpr double kLowHz = 500;
constexpr double kHighHz = 3500;
constexpr double kMinimumConfidence = 0.62;

constexpr std::string_view kUnacceptableResult =
    "반사음·지연 오차가 커서 거리 결과를 적용하지 않았습니다. 화면 연결은 유지됩니다.";

std::string_view verdict(AcousticEnvironmentCondition condition) {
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

}  // namespace

std::shared_ptr<HostRangingRun> HostRangingRun::create(std::shared_ptr<TaskRunner> runner,
                                                       Device initiator, Device responder,
                                                       Uuid sessionID) {
    return std::shared_ptr<HostRangingRun>(new HostRangingRun(
        std::move(runner), std::move(initiator), std::move(responder), sessionID));
}

HostRangingRun::HostRangingRun(std::shared_ptr<TaskRunner> runner, Device initiator,
                               Device responder, Uuid sessionID)
    : runner_(std::move(runner)),
      initiator_(std::move(initiator)),
      responder_(std::move(responder)),
      sessionID_(sessionID) {}

const HostRangingRun::Device* HostRangingRun::device(const DeviceID& id) const {
    if (id == initiator_.id) return &initiator_;
    if (id == responder_.id) return &responder_;
    return nullptr;
}

void HostRangingRun::send(const DeviceID& id, AcousticCalibrationControl control) const {
    if (const auto* target = device(id); target && target->send) {
        target->send(ControlMessage::make<Kind::acousticCalibration>(std::move(control)));
    }
}

void HostRangingRun::setStatus(std::string text) {
    status_ = std::move(text);
    if (onStatus) onStatus(status_);
}

void HostRangingRun::finish(bool succeeded, std::optional<AcousticRangeEstimate> estimate,
                            std::optional<AcousticEnvironmentAssessment> assessment,
                            std::optional<BidirectionalAcousticExchange> exchange) {
    if (finished_) return;
    finished_ = true;
    if (onFinished) onFinished({succeeded, status_, attempts_, estimate, assessment, exchange});
}

std::optional<std::map<DeviceID, AcousticCalibrationRequest>> HostRangingRun::plan(
    Uuid session, Uuid challenge, double level) const {
    const AcousticChirpSpecification rising{kLowHz, kHighHz, kChirpMilliseconds, level};
    const AcousticChirpSpecification falling{kHighHz, kLowHz, kChirpMilliseconds, level};
    const auto request = [&](const Device& to, AcousticCalibrationRole role) {
        const bool initiator = role == AcousticCalibrationRole::initiator;
        return AcousticCalibrationRequest{
            session,
            challenge,
            to.id,
            initiator_.id,
            responder_.id,
            to.sessionToken,
            role,
            kCaptureMilliseconds,
            initiator ? kInitiatorEmissionMilliseconds : kResponderEmissionMilliseconds,
            initiator ? kResponderEmissionMilliseconds : kInitiatorEmissionMilliseconds,
            initiator ? rising : falling,
            initiator ? falling : rising,
            true,
            true};
    };
    std::map<DeviceID, AcousticCalibrationRequest> requests{
        {initiator_.id, request(initiator_, AcousticCalibrationRole::initiator)},
        {responder_.id, request(responder_, AcousticCalibrationRole::responder)}};
    try {
        for (const auto& [_, r] : requests) r.validate();
    } catch (const AcousticCalibrationError&) {
        return std::nullopt;
    }
    return requests;
}

void HostRangingRun::start() {
    QUORVEL_ASSERT_ON_QUEUE(*runner_);
    if (initiator_.id == responder_.id || initiator_.id.isZero() || responder_.id.isZero()) {
        setStatus("양끝 두 기기의 현재 오디오 세션을 확인하지 못했습니다.");
        return finish(false);
    }
    const auto level = RetryPolicy::targetPeakDBFS(0);
    if (!level) {
        setStatus("안전한 음향 측정 시작 단계를 만들지 못했습니다.");
        return finish(false);
    }
    const auto session = sessionID_;
    const auto challenge = Uuid::random();
    auto requests = plan(session, challenge, *level);
    if (!requests) {
        setStatus("현재 연결에 안전하게 묶인 측정 요청을 만들지 못했습니다.");
        return finish(false);
    }
    active_ = Active{session, challenge, std::move(*requests), {}, {}, false, 0};
    attempts_ = 1;
    setStatus(
        "양끝 두 기기에서 ‘마이크 허용 후 측정’을 눌러 주세요. 허용 전에는 마이크를 켜지 "
        "않습니다.");
    for (const auto& [id, request] : active_->requests) {
        send(id, {AcousticCalibrationControl::Prepare{request}});
    }
    deadline_.cancel();
    deadline_ = runner_->postDelayed(kDeadline, [weak = weak_from_this(), session] {
        auto self = weak.lock();
        if (self && self->active_ && self->active_->sessionID == session) {
            self->cancel("허용 또는 측정 시간이 지나 소리 위치 측정을 중지했습니다.");
        }
    });
}

void HostRangingRun::handle(const ControlMessage& message, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(*runner_);
    if (const auto* status = message.getIf<Kind::acousticCalibrationStatus>()) {
        handleStatus(status->payload, sender);
    } else if (const auto* observation = message.getIf<Kind::acousticCalibrationObservation>()) {
        handleObservation(observation->payload, sender);
    }
}

void HostRangingRun::handleStatus(const AcousticCalibrationStatus& status, const DeviceID& sender) {
    try {
        status.validate();
    } catch (const AcousticCalibrationError&) {
        if (onRefusal) onRefusal(sender, "올바르지 않은 음향 측정 상태를 차단했습니다.");
        return;
    }
    if (status.receiverID != sender) {
        if (onRefusal) onRefusal(sender, "다른 기기의 음향 측정 상태를 차단했습니다.");
        return;
    }
    // Another attempt's report (a cancelled one answering our own cancel
    // included) or a device outside the measurement: dropped silently.
    if (!active_ || status.sessionID != active_->sessionID ||
        status.challengeID != active_->challengeID || !active_->requests.contains(sender)) {
        return;
    }
    const auto& name = device(sender)->name;
    switch (status.phase) {
        case Phase::awaitingLocalApproval:
            setStatus(name + "에서 사용자 허용을 기다리는 중입니다.");
            break;
        case Phase::ready:
            active_->ready.insert(sender);
            setStatus("측정 준비 " + std::to_string(active_->ready.size()) + "/" +
                      std::to_string(active_->requests.size()) + "대");
            sendStart();
            break;
        case Phase::measuring:
            setStatus(name + " 측정 중 · 원본 녹음은 기기 안에서만 처리");
            break;
        case Phase::completed:
            setStatus(name + " 결과 확인 완료");
            break;
        case Phase::cancelled:
            cancel("수신 기기에서 위치 측정을 중지했습니다.");
            break;
        case Phase::rejected:
        case Phase::failed:
            if (!retry(status.failure)) cancel(failureText(status.failure, sender));
            break;
    }
}

void HostRangingRun::sendStart() {
    if (!active_ || active_->hasBegun || active_->ready.size() != active_->requests.size()) return;
    const std::uint64_t now = runner_->now();
    active_->hasBegun = true;
    setStatus("두 기기 준비 완료 · 공통 시각에 약 3초 동안 짧은 측정을 진행합니다.");
    std::uint64_t base = 0;
    if (__builtin_add_overflow(now, kStartLeadNanoseconds, &base)) {
        return cancel("음향 측정의 공통 시작 시각을 만들지 못했습니다.");
    }
    std::uint64_t reference = UINT64_MAX;
    for (const auto& [_, request] : active_->requests) {
        reference = std::min(reference, request.emissionOffsetMilliseconds);
    }
    std::map<DeviceID, AcousticCalibrationStart> starts;
    for (const auto& [id, request] : active_->requests) {
        std::uint64_t offset = 0;
        std::uint64_t target = 0;
        if (__builtin_mul_overflow(request.emissionOffsetMilliseconds - reference,
                                   std::uint64_t{1'000'000}, &offset) ||
            __builtin_add_overflow(base, offset, &target)) {
            return cancel("음향 측정 예약 시각이 안전 범위를 벗어났습니다.");
        }
        const auto start = AcousticCalibrationStart::forRequest(
            request, Uuid::random(), Uuid::random(), Uuid::random(), target);
        try {
            start.validate();
        } catch (const AcousticCalibrationError&) {
            return cancel("음향 측정 시작 명령을 안전하게 만들지 못했습니다.");
        }
        starts.emplace(id, start);
    }
    for (const auto& [id, start] : starts) send(id, {AcousticCalibrationControl::StartAt{start}});
}

bool HostRangingRun::retry(std::optional<AcousticCalibrationFailure> failure) {
    if (!active_ || !failure || !RetryPolicy::shouldRetry(*failure, active_->attemptIndex)) {
        return false;
    }
    const int next = active_->attemptIndex + 1;
    const auto level = RetryPolicy::targetPeakDBFS(next);
    if (!level) return false;
    const auto challenge = Uuid::random();
    auto requests = plan(active_->sessionID, challenge, *level);
    if (!requests) return false;
    const auto old = *active_;
    active_ = Active{old.sessionID, challenge, std::move(*requests), {}, {}, false, next};
    attempts_ = next + 1;
    for (const auto& [id, request] : old.requests) {
        send(id, {AcousticCalibrationControl::Cancel{request.sessionID, request.challengeID,
                                                     request.receiverID}});
    }
    for (const auto& [id, request] : active_->requests) {
        send(id, {AcousticCalibrationControl::Prepare{request}});
    }
    setStatus("측정음이 약해 안전 범위에서 자동 재시도합니다 · " + std::to_string(next + 1) + "/" +
              std::to_string(RetryPolicy::maximumAttemptCount) + "단계");
    return true;
}

void HostRangingRun::handleObservation(const AcousticCalibrationObservation& observation,
                                       const DeviceID& sender) {
    try {
        observation.validate();
    } catch (const std::exception&) {
        if (onRefusal) onRefusal(sender, "올바르지 않은 음향 측정 결과를 차단했습니다.");
        return;
    }
    if (observation.receiverID != sender) {
        if (onRefusal) onRefusal(sender, "다른 기기의 음향 측정 결과를 차단했습니다.");
        return;
    }
    // Only the asked device's observation of the current attempt in its
    // role, once its start went out, and only the first.
    if (!active_ || !active_->hasBegun || observation.sessionID != active_->sessionID ||
        observation.challengeID != active_->challengeID) {
        return;
    }
    const auto request = active_->requests.find(sender);
    if (request == active_->requests.end() || request->second.role != observation.role ||
        active_->observations.contains(sender)) {
        return;
    }
    active_->observations.emplace(sender, observation);
    if (active_->observations.size() < active_->requests.size()) return;
    finishWithResult();
}

void HostRangingRun::finishWithResult() {
    const auto& initiator = active_->observations.at(initiator_.id);
    const auto& responder = active_->observations.at(responder_.id);
    std::optional<AcousticEnvironmentAssessment> assessment;
    std::optional<AcousticRangeEstimate> estimate;
    std::optional<BidirectionalAcousticExchange> exchange;
    try {
        exchange = AcousticCalibrationExchangeBuilder::makeExchange(initiator, responder);
        assessment = AcousticEnvironmentAssessor::assess(exchange->signalToNoiseRatioDB,
                                                         exchange->multipathQuality);
        if (assessment->isReliable()) {
            estimate = AcousticRangingEstimator::estimate(*exchange);
        }
    } catch (const std::exception&) {
    }
    if (!estimate || estimate->confidence < kMinimumConfidence) {
        return cancel(std::string(kUnacceptableResult));
    }
    deadline_.cancel();
    active_.reset();
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%.0f cm · 신뢰도 %.0f%%",
                  estimate->distanceMeters * 100, estimate->confidence * 100);
    setStatus("기기 사이 거리 약 " + std::string(numbers) + " · " +
              std::string(verdict(assessment->condition)) +
              " · 좌우 방향은 카메라 또는 사용자 확인이 필요합니다. 이 결과는 룸 EQ가 아닙니다.");
    finish(true, estimate, assessment, exchange);
}

void HostRangingRun::cancel(std::optional<std::string> status) {
    deadline_.cancel();
    if (!active_) {
        if (status) setStatus(*status);
        return;
    }
    const auto requests = std::move(active_->requests);
    active_.reset();
    for (const auto& [id, request] : requests) {
        send(id, {AcousticCalibrationControl::Cancel{request.sessionID, request.challengeID,
                                                     request.receiverID}});
    }
    if (status) setStatus(*status);
    finish(false);
}

std::string HostRangingRun::failureText(std::optional<AcousticCalibrationFailure> failure,
                                        const DeviceID& id) const {
    const auto* known = device(id);
    const std::string name = known ? known->name : id.rawValue.uuidString();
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

}  // namespace quorvel
