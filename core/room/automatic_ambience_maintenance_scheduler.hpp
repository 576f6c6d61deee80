#pragma once

#include <cstdint>
#include <optional>

#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

// Whether the periodic re-measurement of an approved room correction may
// start now, and if not, why and when to ask again. Plain values and one
// pure rule; the caller passes its monotonic now.

namespace quorvel {

struct AutomaticAmbienceMaintenanceConfiguration {
    static constexpr std::uint64_t minimumIntervalMilliseconds = 900'000;
    static constexpr std::uint64_t maximumIntervalMilliseconds = 43'200'000;
    static constexpr std::uint64_t minimumDeferredRetryMilliseconds = 10'000;
    static constexpr std::uint64_t maximumDeferredRetryMilliseconds = 900'000;

    std::uint64_t intervalMilliseconds = 1'800'000;
    std::uint64_t deferredRetryMilliseconds = 60'000;

    static constexpr AutomaticAmbienceMaintenanceConfiguration standard() { return {}; }

    // Throws AdaptiveAcousticCorrectionError(invalidContext) for a value
    // outside its range.
    void validate() const;

    bool operator==(const AutomaticAmbienceMaintenanceConfiguration&) const = default;
};

// The situation at one check; the owner does the counting.
struct AutomaticAmbienceMaintenanceContext {
    bool isEnabled = false;
    std::uint64_t nowMonotonicNanoseconds = 0;
    std::uint64_t enabledAtMonotonicNanoseconds = 0;
    std::optional<std::uint64_t> lastCompletedAtMonotonicNanoseconds;
    std::int64_t eligibleSpeakerCount = 0;
    std::int64_t approvedBaselineSpeakerCount = 0;
    std::int64_t exactSessionBindingSpeakerCount = 0;
    bool isMeasurementSensorReady = false;
    bool areCommonClocksReady = false;
    bool isProgramAudioActive = false;
    bool hasConflictingOperation = false;

    bool operator==(const AutomaticAmbienceMaintenanceContext&) const = default;
};

enum class AutomaticAmbienceMaintenanceDisposition {
    disabled,
    approvedBaselineRequired,
    topologyChanged,
    measurementSensorUnavailable,
    commonClockUnavailable,
    programAudioActive,
    conflictingOperation,
    waitingForInterval,
    readyForLocallyAuthorizedMeasurement,
};

QUORVEL_ENUM_NAMES(AutomaticAmbienceMaintenanceDisposition, "disabled", "approvedBaselineRequired",
                   "topologyChanged", "measurementSensorUnavailable", "commonClockUnavailable",
                   "programAudioActive", "conflictingOperation", "waitingForInterval",
                   "readyForLocallyAuthorizedMeasurement");

struct AutomaticAmbienceMaintenanceDecision {
    AutomaticAmbienceMaintenanceDisposition disposition =
        AutomaticAmbienceMaintenanceDisposition::disabled;
    std::uint64_t retryAfterMilliseconds = 0;

    bool operator==(const AutomaticAmbienceMaintenanceDecision&) const = default;
};

namespace AutomaticAmbienceMaintenanceScheduler {

// Refuses an inconsistent context even while maintenance is off; then the
// first readiness that fails, retried after the short deferral; then the
// interval. Throws AdaptiveAcousticCorrectionError(invalidContext).
AutomaticAmbienceMaintenanceDecision decide(
    const AutomaticAmbienceMaintenanceConfiguration& configuration,
    const AutomaticAmbienceMaintenanceContext& context);

}  // namespace AutomaticAmbienceMaintenanceScheduler

QUORVEL_JSON_DECLARE(AutomaticAmbienceMaintenanceConfiguration);
QUORVEL_JSON_DECLARE(AutomaticAmbienceMaintenanceContext);
QUORVEL_JSON_DECLARE(AutomaticAmbienceMaintenanceDecision);

}  // namespace quorvel
