/*
 * Decides again and again whether an automatic room measurement is due, and starts it when it is.
 * `evaluate` sets the starting time and runs a check: the context gathered from the delegate goes
 * to the scheduler, whose decision becomes either a status text with a later retry or a
 * measurement start. At most one delayed check is kept, and arming another replaces it. A
 * completed measurement restarts the interval. Everything but construction and destruction is
 * expected on the main actor, which is what protects the task and the timestamps.
 */
#include "app/model/acoustic/automatic_ambience_maintenance.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/room/adaptive_acoustic_correction_error.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

namespace {

using Disposition = AutomaticAmbienceMaintenanceDisposition;

constexpr std::uint64_t kMillisecondsPerMinute = 60'000;

}  // namespace

// An empty result is the signal that a measurement is due, and the evaluation starts one on it. A
// new disposition therefore needs its own case here, or it would fall through and be taken as
// ready.
std::optional<std::string> ambienceMaintenanceStatusText(
    const AutomaticAmbienceMaintenanceDecision& decision) {
    switch (decision.disposition) {
        case Disposition::disabled:
            return "꺼짐 · 마이크를 열거나 음색을 자동 변경하지 않습니다.";
        case Disposition::approvedBaselineRequired:
            return "대기 · iPhone 최초 룸 측정과 승인된 기준 EQ가 필요합니다.";
        case Disposition::topologyChanged:
            return "연기 · iPad 연결 세션이 바뀌어 다시 측정해야 합니다.";
        case Disposition::measurementSensorUnavailable:
            return "연기 · 준비된 iPhone 측정 센서를 기다리는 중입니다.";
        case Disposition::commonClockUnavailable:
            return "연기 · iPhone과 iPad의 공통 시계를 다시 맞추는 중입니다.";
        case Disposition::programAudioActive:
            return "연기 · 음악을 방해하지 않도록 재생 종료 후에만 점검합니다.";
        case Disposition::conflictingOperation:
            return "연기 · 다른 스피커·캘리브레이션 작업이 종료되길 기다립니다.";
        case Disposition::waitingForInterval: {
            // Rounds up to whole minutes: 60,000 ms gives 1, 60,001 ms gives 2 and 0 gives 0.
            // Adding the remainder's minute separately avoids the overflow that adding 59,999
            // before the division could cause.
            const std::uint64_t minutes =
                decision.retryAfterMilliseconds / kMillisecondsPerMinute +
                (decision.retryAfterMilliseconds % kMillisecondsPerMinute ? 1 : 0);
            return "다음 안전 점검 예정 · 약 " + std::to_string(minutes) + "분 후";
        }
        case Disposition::readyForLocallyAuthorizedMeasurement:
            break;
    }
    return std::nullopt;
}

std::shared_ptr<AutomaticAmbienceMaintenance> AutomaticAmbienceMaintenance::create(
    MainActor& mainActor, Delegate& delegate,
    AutomaticAmbienceMaintenanceConfiguration configuration) {
    // The object has to be owned by a shared_ptr, because delayed checks hold `weak_from_this()`.
    // Without such an owner that pointer is empty and the checks would do nothing.
    return std::shared_ptr<AutomaticAmbienceMaintenance>(
        new AutomaticAmbienceMaintenance(mainActor, delegate, configuration));
}

AutomaticAmbienceMaintenance::AutomaticAmbienceMaintenance(
    MainActor& mainActor, Delegate& delegate,
    AutomaticAmbienceMaintenanceConfiguration configuration)
    : mainActor_(mainActor), delegate_(delegate), configuration_(configuration) {}

AutomaticAmbienceMaintenance::~AutomaticAmbienceMaintenance() {
    cancelTask();
}

void AutomaticAmbienceMaintenance::evaluate(std::uint64_t enabledAtNanoseconds) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    // Only the first call sets the starting time. After evaluate(100), evaluate(500) still counts
    // from 100, so repeated calls do not push the measurement back.
    if (!enabledAt_) enabledAt_ = enabledAtNanoseconds;
    evaluateAutomaticAmbienceMaintenance();
}

void AutomaticAmbienceMaintenance::disarm() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    // Both timestamps stay, so a later `evaluate` continues the running interval; `reset` is the
    // one that starts over.
    cancelTask();
}

void AutomaticAmbienceMaintenance::reset() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    cancelTask();
    enabledAt_.reset();
    lastCompletedAt_.reset();
}

void AutomaticAmbienceMaintenance::cancelTask() {
    if (task_) task_->cancel();
    task_.reset();
}

std::optional<std::uint64_t> AutomaticAmbienceMaintenance::pendingDelayMilliseconds() const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (!task_) return std::nullopt;
    // This is the full delay the task was armed with, after clamping, not the time still left.
    return taskDelayMilliseconds_;
}

AutomaticAmbienceMaintenanceContext AutomaticAmbienceMaintenance::context(std::uint64_t now) const {
    const std::vector<DeviceID> speakers = delegate_.audioReadySpeakers();
    const auto sensor = delegate_.readyRoomMeasurementSensorID();
    const auto valid = [&](const DeviceID& speaker) {
        return delegate_.hasValidAuthorizedRoomCorrection(speaker);
    };
    // The order matters: `sensor` is tested before it is dereferenced. The empty check is needed
    // because `all_of` is true for an empty list, which would report clocks as ready with no
    // speakers.
    const bool clocksReady =
        sensor && !speakers.empty() && delegate_.hasUsableDeviceClock(*sensor, now) &&
        std::all_of(speakers.begin(), speakers.end(), [&](const DeviceID& speaker) {
            return delegate_.hasUsableDeviceClock(speaker, now);
        });
    AutomaticAmbienceMaintenanceContext context;
    context.isEnabled = true;
    context.nowMonotonicNanoseconds = now;
    // Requires `enabledAt_` to be set; the evaluation checks that before it builds a context.
    context.enabledAtMonotonicNanoseconds = *enabledAt_;
    context.lastCompletedAtMonotonicNanoseconds = lastCompletedAt_;
    context.eligibleSpeakerCount = static_cast<std::int64_t>(speakers.size());
    context.approvedBaselineSpeakerCount =
        static_cast<std::int64_t>(delegate_.approvedSpeakerCount());
    context.exactSessionBindingSpeakerCount =
        static_cast<std::int64_t>(std::count_if(speakers.begin(), speakers.end(), valid));
    context.isMeasurementSensorReady = sensor.has_value();
    context.areCommonClocksReady = clocksReady;
    context.isProgramAudioActive = delegate_.isProgramAudioActive();
    context.hasConflictingOperation = delegate_.hasConflictingOperation();
    return context;
}

void AutomaticAmbienceMaintenance::evaluateAutomaticAmbienceMaintenance() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    // Returns without arming anything. When a delayed check ends here, the cycle stops until
    // `evaluate` or a completed measurement arms it again.
    if (!delegate_.isEnabled() || !delegate_.isRunning() || !enabledAt_) return;
    const std::uint64_t now = delegate_.now();
    AutomaticAmbienceMaintenanceDecision decision;
    try {
        decision = AutomaticAmbienceMaintenanceScheduler::decide(configuration_, context(now));
    } catch (const AdaptiveAcousticCorrectionError&) {
        delegate_.publishStatus(std::string(kInvalidContextText));
        // A context the scheduler rejects is treated as temporary: the check is retried after the
        // configured delay instead of ending the cycle.
        return rescheduleAutomaticAmbienceMaintenance(configuration_.deferredRetryMilliseconds);
    }
    if (auto text = ambienceMaintenanceStatusText(decision)) {
        delegate_.publishStatus(*text);
        if (decision.disposition == Disposition::disabled) return cancelTask();
        return rescheduleAutomaticAmbienceMaintenance(decision.retryAfterMilliseconds);
    }
    // Due: the next interval counts from this check whether or not the
    // measurement starts.
    enabledAt_ = now;
    // With the completion time cleared, the new `enabledAt_` is the only time left to count from.
    lastCompletedAt_.reset();
    delegate_.startAutomaticRoomMeasurement();
    // Asked immediately after the start, so the measurement must already count as running when the
    // start call returns. Otherwise the start is reported as failed and retried.
    if (!delegate_.isRoomMeasurementRunning()) {
        delegate_.publishStatus(std::string(kStartFailedText));
        return rescheduleAutomaticAmbienceMaintenance(configuration_.deferredRetryMilliseconds);
    }
    delegate_.publishStatus(std::string(kStartedText));
    // Armed already at the start, so checks go on even if no completion is ever reported. A
    // completion replaces this task with a fresh interval.
    rescheduleAutomaticAmbienceMaintenance(configuration_.intervalMilliseconds);
}

void AutomaticAmbienceMaintenance::rescheduleAutomaticAmbienceMaintenance(
    std::uint64_t milliseconds) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    cancelTask();
    using Milliseconds = std::chrono::milliseconds;
    // A delay the clock cannot hold waits as long as it can.
    const std::uint64_t limit = static_cast<std::uint64_t>(
        std::chrono::duration_cast<Milliseconds>(std::chrono::nanoseconds::max()).count());
    const std::uint64_t clamped = std::min(milliseconds, limit);
    // Marks the task being posted. If check 5 is replaced by check 6 and its callback still
    // arrives, it finds 6 and returns. After a plain cancel the number is unchanged, and the empty
    // `task_` stops the callback instead.
    const std::uint64_t generation = ++taskGeneration_;
    taskDelayMilliseconds_ = clamped;
    task_ =
        mainActor_.postDelayed(Milliseconds(static_cast<Milliseconds::rep>(clamped)),
                               [weak = weak_from_this(), generation] {
                                   auto self = weak.lock();
                                   if (!self || !self->task_ || self->taskGeneration_ != generation)
                                       return;
                                   // Cleared before the check runs, so an early return there
                                   // leaves no finished task looking as if it were pending.
                                   self->task_.reset();
                                   self->evaluateAutomaticAmbienceMaintenance();
                               });
}

void AutomaticAmbienceMaintenance::roomMeasurementCompleted(bool automaticMaintenance) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (!delegate_.isEnabled() || !delegate_.isRunning() || !enabledAt_) return;
    // Manual measurements count too: either kind moves the next automatic check a full interval
    // away, and the flag only selects the text.
    lastCompletedAt_ = delegate_.now();
    delegate_.publishStatus(
        std::string(automaticMaintenance ? kCompletedText : kBaselineCompletedText));
    rescheduleAutomaticAmbienceMaintenance(configuration_.intervalMilliseconds);
}

}  // namespace quorvel
