#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/acoustic/speaker_node.hpp"
#include "core/room/acoustic_band_response_measurement.hpp"
#include "core/room/adaptive_acoustic_correction_proposal.hpp"
#include "core/room/adaptive_acoustic_correction_review_session.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

// Between full room measurements, lets an approved correction follow slow
// room changes in small steps: only from consistent observations, only for
// the approved speaker context, at most one step per band per cooldown.

namespace quorvel {

// No defaults: the owner gives every value.
struct AutomaticAmbienceAdaptiveConfiguration {
    bool isEnabled = false;
    std::uint64_t observationDurationMilliseconds = 0;
    std::int64_t requiredConsistentObservationCount = 0;
    std::uint64_t cooldownMilliseconds = 0;
    double minimumSignalToNoiseRatioDB = 0;
    double minimumConfidence = 0;
    double minimumCorrectionChangeDB = 0;
    double maximumBandStepDB = 0;
    double candidateToleranceDB = 0;
    std::uint64_t crossfadeMilliseconds = 0;

    // Throws AdaptiveAcousticCorrectionError(invalidContext) for any value
    // but isEnabled outside its range.
    void validate() const;

    bool operator==(const AutomaticAmbienceAdaptiveConfiguration&) const = default;
};

struct AutomaticAmbienceAdaptiveObservation {
    DeviceID speakerDeviceID;
    std::uint64_t placementRevision = 0;
    Bytes routeFingerprint;
    std::uint64_t startedAtMonotonicNanoseconds = 0;
    std::uint64_t endedAtMonotonicNanoseconds = 0;
    double signalToNoiseRatioDB = 0;
    std::vector<AcousticBandResponseMeasurement> measurements;
    bool rawAudioWasDiscarded = false;

    // Whole milliseconds from start to end; 0 unless the end is later.
    std::uint64_t durationMilliseconds() const;
    // Throws AdaptiveAcousticCorrectionError(invalidMeasurement).
    void validate() const;

    bool operator==(const AutomaticAmbienceAdaptiveObservation&) const = default;
};

enum class AutomaticAmbienceAdaptiveDisposition {
    disabled,
    approvedBaselineRequired,
    observationTooShort,
    noisyEnvironment,
    lowConfidence,
    contextChanged,
    noMeaningfulChange,
    awaitingConsistency,
    coolingDown,
    applyBoundedAdjustment,
};

QUORVEL_ENUM_NAMES(AutomaticAmbienceAdaptiveDisposition, "disabled", "approvedBaselineRequired",
                   "observationTooShort", "noisyEnvironment", "lowConfidence", "contextChanged",
                   "noMeaningfulChange", "awaitingConsistency", "coolingDown",
                   "applyBoundedAdjustment");

struct AutomaticAmbienceAdaptiveAdjustment {
    AdaptiveAcousticCorrectionCurve curve;
    // The new curve minus the one in effect.
    AdaptiveAcousticCorrectionCurve delta;
    double headroomGainDB = 0;
    std::uint64_t crossfadeMilliseconds = 0;
    std::int64_t evidenceWindowCount = 0;

    bool operator==(const AutomaticAmbienceAdaptiveAdjustment&) const = default;
};

struct AutomaticAmbienceAdaptiveEvaluation {
    AutomaticAmbienceAdaptiveDisposition disposition =
        AutomaticAmbienceAdaptiveDisposition::disabled;
    std::int64_t consistentObservationCount = 0;
    std::int64_t requiredConsistentObservationCount = 0;
    std::uint64_t cooldownRemainingMilliseconds = 0;
    std::optional<AutomaticAmbienceAdaptiveAdjustment> adjustment;

    bool operator==(const AutomaticAmbienceAdaptiveEvaluation&) const = default;
};

// One speaker's controller; the owner keeps it, passes every observation in
// and applies a returned adjustment itself. A throwing evaluation changes
// nothing. Plain value; its owner serialises the calls.
class AutomaticAmbienceAdaptiveController {
public:
    // Throws the configuration's own check error.
    explicit AutomaticAmbienceAdaptiveController(
        AutomaticAmbienceAdaptiveConfiguration configuration);

    // Replaceable without a check; every evaluation checks it.
    AutomaticAmbienceAdaptiveConfiguration configuration;

    const std::optional<AdaptiveAcousticCorrectionCurve>& pendingTarget() const {
        return pendingTarget_;
    }
    std::int64_t consistentObservationCount() const { return consistentObservationCount_; }
    std::optional<std::uint64_t> lastAppliedAtMonotonicNanoseconds() const {
        return lastAppliedAtMonotonicNanoseconds_;
    }

    void discardPendingTarget();
    // Throws the configuration's, the observation's, the speaker's or the
    // planner's own error, changing nothing.
    AutomaticAmbienceAdaptiveEvaluation evaluate(
        const AutomaticAmbienceAdaptiveObservation& observation,
        const std::optional<AuthorizedAdaptiveAcousticCorrection>& approvedBaseline,
        const SpeakerNode& speaker, const AdaptiveAcousticCorrectionCurve& currentCurve);

private:
    std::optional<AdaptiveAcousticCorrectionCurve> pendingTarget_;
    std::int64_t consistentObservationCount_ = 0;
    std::optional<std::uint64_t> lastAppliedAtMonotonicNanoseconds_;
};

QUORVEL_JSON_DECLARE(AutomaticAmbienceAdaptiveConfiguration);
QUORVEL_JSON_DECLARE(AutomaticAmbienceAdaptiveObservation);
QUORVEL_JSON_DECLARE(AutomaticAmbienceAdaptiveAdjustment);
QUORVEL_JSON_DECLARE(AutomaticAmbienceAdaptiveEvaluation);

}  // namespace quorvel
