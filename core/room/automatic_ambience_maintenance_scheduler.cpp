/*
 * Decides whether an ambience measurement is due and, if not, when to ask again. The answer
 * depends only on the configuration and context passed in. Contradictory times or counts throw, an
 * unmet condition yields its own disposition with the configured retry delay, and the interval is
 * looked at last.
 */
#include "core/room/automatic_ambience_maintenance_scheduler.hpp"

#include "core/room/adaptive_acoustic_correction_error.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

using Disposition = AutomaticAmbienceMaintenanceDisposition;
constexpr std::uint64_t kNanosecondsPerMillisecond = 1'000'000;

[[noreturn]] void refuse() {
    throw AdaptiveAcousticCorrectionError(AdaptiveAcousticCorrectionErrorCase::invalidContext);
}

}  // namespace

// The limits themselves are allowed values.
void AutomaticAmbienceMaintenanceConfiguration::validate() const {
    if (intervalMilliseconds < minimumIntervalMilliseconds ||
        intervalMilliseconds > maximumIntervalMilliseconds ||
        deferredRetryMilliseconds < minimumDeferredRetryMilliseconds ||
        deferredRetryMilliseconds > maximumDeferredRetryMilliseconds) {
        refuse();
    }
}

AutomaticAmbienceMaintenanceDecision AutomaticAmbienceMaintenanceScheduler::decide(
    const AutomaticAmbienceMaintenanceConfiguration& configuration,
    const AutomaticAmbienceMaintenanceContext& context) {
    configuration.validate();
    const auto now = context.nowMonotonicNanoseconds;
    const auto enabledAt = context.enabledAtMonotonicNanoseconds;
    if (now < enabledAt) refuse();
    const auto& last = context.lastCompletedAtMonotonicNanoseconds;
    // A completion from before the current enabling is refused, so the caller must not carry an
    // old one over when enabling again. A time equal to either end is accepted.
    if (last && (*last < enabledAt || *last > now)) refuse();
    if (context.eligibleSpeakerCount < 0 || context.approvedBaselineSpeakerCount < 0 ||
        context.exactSessionBindingSpeakerCount < 0) {
        refuse();
    }

    auto deferred = [&](Disposition disposition) {
        return AutomaticAmbienceMaintenanceDecision{disposition,
                                                    configuration.deferredRetryMilliseconds};
    };
    // The first unmet condition is the one reported: with the sensor unready and program audio
    // active, the answer is measurementSensorUnavailable.
    if (!context.isEnabled) return deferred(Disposition::disabled);
    // Zero needs its own test, since 0 approved of 0 eligible would otherwise pass. Partial
    // approval is not enough either: 2 of 3 defers.
    if (context.eligibleSpeakerCount == 0 ||
        context.approvedBaselineSpeakerCount != context.eligibleSpeakerCount) {
        return deferred(Disposition::approvedBaselineRequired);
    }
    if (context.exactSessionBindingSpeakerCount != context.eligibleSpeakerCount) {
        return deferred(Disposition::topologyChanged);
    }
    if (!context.isMeasurementSensorReady)
        return deferred(Disposition::measurementSensorUnavailable);
    if (!context.areCommonClocksReady) return deferred(Disposition::commonClockUnavailable);
    if (context.isProgramAudioActive) return deferred(Disposition::programAudioActive);
    if (context.hasConflictingOperation) return deferred(Disposition::conflictingOperation);

    std::uint64_t due = 0;
    // Until a measurement has completed, the interval counts from the enabling. A due time past 64
    // bits throws, as a wrapped one would look long overdue.
    if (__builtin_add_overflow(last.value_or(enabledAt),
                               configuration.intervalMilliseconds * kNanosecondsPerMillisecond,
                               &due)) {
        refuse();
    }
    // Due exactly now counts as ready. This decision carries the retry delay too, so the
    // disposition, not a zero delay, signals readiness.
    if (due <= now) return deferred(Disposition::readyForLocallyAuthorizedMeasurement);
    const std::uint64_t remaining = due - now;
    // Rounds up so that a retry does not come before the due time: 1'500'000 ns give 2 ms,
    // 2'000'000 also give 2. Testing the remainder avoids an addition that could overflow.
    return {Disposition::waitingForInterval,
            remaining / kNanosecondsPerMillisecond +
                (remaining % kNanosecondsPerMillisecond != 0 ? 1 : 0)};
}

QUORVEL_JSON_FIELDS(AutomaticAmbienceMaintenanceConfiguration, intervalMilliseconds,
                    deferredRetryMilliseconds)
QUORVEL_JSON_FIELDS(AutomaticAmbienceMaintenanceContext, isEnabled, nowMonotonicNanoseconds,
                    enabledAtMonotonicNanoseconds, lastCompletedAtMonotonicNanoseconds,
                    eligibleSpeakerCount, approvedBaselineSpeakerCount,
                    exactSessionBindingSpeakerCount, isMeasurementSensorReady, areCommonClocksReady,
                    isProgramAudioActive, hasConflictingOperation)
QUORVEL_JSON_FIELDS(AutomaticAmbienceMaintenanceDecision, disposition, retryAfterMilliseconds)

}  // namespace quorvel
