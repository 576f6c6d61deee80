/*
 * Turns successive room observations into occasional, bounded changes of an approved correction
 * curve. An evaluation passes its gates in a fixed order, then has the planner compute a target
 * from the measurements and compares it with the curve in effect. Targets that agree build up a
 * count and a running midpoint, and once the count suffices, one clamped step toward that midpoint
 * is returned and the cooldown starts. Besides the configuration, the pending target, its count
 * and the last adjustment time persist between calls.
 */
#include "core/room/automatic_ambience_adaptive_controller.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/room/adaptive_acoustic_correction_error.hpp"
#include "core/room/adaptive_acoustic_correction_limits.hpp"
#include "core/room/adaptive_acoustic_correction_planner.hpp"
#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

using Case = AdaptiveAcousticCorrectionErrorCase;
using Disposition = AutomaticAmbienceAdaptiveDisposition;
using Curve = AdaptiveAcousticCorrectionCurve;
constexpr std::uint64_t kNanosecondsPerMillisecond = 1'000'000;

[[noreturn]] void fail(Case c) {
    throw AdaptiveAcousticCorrectionError(c);
}

// One band alone can decide the result: differences of 0.2 and -0.7 dB give 0.7, not a sum or a
// mean.
double largestDifference(const Curve& a, const Curve& b) {
    double largest = 0;
    for (auto band : allCases<MaterialFrequencyBand>()) {
        largest = std::max(largest, std::fabs(a[band] - b[band]));
    }
    return largest;
}

}  // namespace

void AutomaticAmbienceAdaptiveConfiguration::validate() const {
    // A disabled configuration must have its values in range as well. The cooldown limit also
    // keeps the conversion in evaluate() small: 3'600'000 ms are 3.6e12 ns, far below the 64-bit
    // limit.
    const bool valid =
        within<std::uint64_t>(observationDurationMilliseconds, 15'000, 120'000) &&
        within<std::int64_t>(requiredConsistentObservationCount, 2, 5) &&
        within<std::uint64_t>(cooldownMilliseconds, 300'000, 3'600'000) &&
        within(minimumSignalToNoiseRatioDB, 6.0, 60.0) && within(minimumConfidence, 0.5, 1.0) &&
        within(minimumCorrectionChangeDB, 0.25, 3.0) && within(maximumBandStepDB, 0.1, 1.0) &&
        within(candidateToleranceDB, 0.1, 1.0) &&
        within<std::uint64_t>(crossfadeMilliseconds, 1'000, 10'000);
    if (!valid) fail(Case::invalidContext);
}

std::uint64_t AutomaticAmbienceAdaptiveObservation::durationMilliseconds() const {
    // The times are unsigned, so subtracting a later start would wrap to a huge duration.
    if (endedAtMonotonicNanoseconds <= startedAtMonotonicNanoseconds) return 0;
    // Rounds down: 14'999'999'999 ns give 14'999 ms, which misses a required 15'000.
    return (endedAtMonotonicNanoseconds - startedAtMonotonicNanoseconds) /
           kNanosecondsPerMillisecond;
}

void AutomaticAmbienceAdaptiveObservation::validate() const {
    if (speakerDeviceID.isZero() || placementRevision == 0) fail(Case::invalidMeasurement);
    if (routeFingerprint.empty() ||
        routeFingerprint.size() > AdaptiveAcousticCorrectionLimits::maximumRouteFingerprintBytes) {
        fail(Case::invalidMeasurement);
    }
    if (!(startedAtMonotonicNanoseconds < endedAtMonotonicNanoseconds)) {
        fail(Case::invalidMeasurement);
    }
    // Only bounds the value; whether it is good enough is decided in evaluate(). A ratio of -5 dB
    // passes here and can then end as noisyEnvironment.
    if (!within(signalToNoiseRatioDB, -20.0, 120.0)) fail(Case::invalidMeasurement);
    // The flag starts out false, so an observation whose producer never set it is refused.
    if (!rawAudioWasDiscarded) fail(Case::invalidMeasurement);
    // Six entries without a repeat cover each of the six bands exactly once; their order does not
    // matter.
    if (measurements.size() != 6) fail(Case::invalidMeasurement);
    std::array<bool, 6> seen{};
    for (const auto& measurement : measurements) {
        auto index = static_cast<std::size_t>(measurement.band);
        // The range test comes first, because a band value outside the enum would otherwise index
        // past the array.
        if (index >= seen.size() || seen[index]) fail(Case::invalidMeasurement);
        seen[index] = true;
    }
    for (const auto& measurement : measurements) measurement.validate();
}

AutomaticAmbienceAdaptiveController::AutomaticAmbienceAdaptiveController(
    AutomaticAmbienceAdaptiveConfiguration configuration)
    : configuration(configuration) {
    this->configuration.validate();
}

// Leaves the last adjustment time alone, so a running cooldown continues.
void AutomaticAmbienceAdaptiveController::discardPendingTarget() {
    pendingTarget_.reset();
    consistentObservationCount_ = 0;
}

AutomaticAmbienceAdaptiveEvaluation AutomaticAmbienceAdaptiveController::evaluate(
    const AutomaticAmbienceAdaptiveObservation& observation,
    const std::optional<AuthorizedAdaptiveAcousticCorrection>& approvedBaseline,
    const SpeakerNode& speaker, const AdaptiveAcousticCorrectionCurve& currentCurve) {
    // These checks come before any state changes and before the isEnabled test, so even a disabled
    // controller throws for an invalid observation or speaker.
    configuration.validate();
    observation.validate();
    speaker.validate();

    const auto required = configuration.requiredConsistentObservationCount;
    // Every gate that fails ends the run of consistent observations: one noisy window between two
    // good ones starts the count over.
    auto discard = [&](Disposition disposition, std::uint64_t cooldownRemaining = 0) {
        discardPendingTarget();
        return AutomaticAmbienceAdaptiveEvaluation{disposition, 0, required, cooldownRemaining,
                                                   std::nullopt};
    };
    if (!configuration.isEnabled) return discard(Disposition::disabled);
    if (!approvedBaseline) return discard(Disposition::approvedBaselineRequired);
    const auto& baseline = *approvedBaseline;
    // Baseline, observation and speaker must all agree. Only the context of the baseline is used
    // here; its curve is not read, as steps start from currentCurve.
    if (baseline.speakerDeviceID != speaker.deviceID ||
        baseline.placementRevision != speaker.placementRevision ||
        baseline.routeFingerprint != speaker.routeFingerprint ||
        observation.speakerDeviceID != speaker.deviceID ||
        observation.placementRevision != baseline.placementRevision ||
        observation.routeFingerprint != speaker.routeFingerprint) {
        return discard(Disposition::contextChanged);
    }
    if (observation.durationMilliseconds() < configuration.observationDurationMilliseconds) {
        return discard(Disposition::observationTooShort);
    }
    if (observation.signalToNoiseRatioDB < configuration.minimumSignalToNoiseRatioDB) {
        return discard(Disposition::noisyEnvironment);
    }
    // One weak band refuses the whole observation, however confident the other five are.
    for (const auto& measurement : observation.measurements) {
        if (measurement.confidence < configuration.minimumConfidence) {
            return discard(Disposition::lowConfidence);
        }
    }
    if (lastAppliedAtMonotonicNanoseconds_) {
        std::uint64_t cooldownEnd = 0;
        // An end past 64 bits is checked, not wrapped, and counts as no
        // cooldown; only a last adjustment within an hour of the limit gets
        // there.
        const bool fits = !__builtin_add_overflow(
            *lastAppliedAtMonotonicNanoseconds_,
            configuration.cooldownMilliseconds * kNanosecondsPerMillisecond, &cooldownEnd);
        // Time is taken from observation ends, not from a clock: with the last adjustment at
        // 1'000'000 ms and a cooldown of 300'000, an observation ending at 1'200'000 has 100'000
        // left. The remainder rounds down, so coolingDown can come with 0.
        if (fits && cooldownEnd > observation.endedAtMonotonicNanoseconds) {
            return discard(Disposition::coolingDown,
                           (cooldownEnd - observation.endedAtMonotonicNanoseconds) /
                               kNanosecondsPerMillisecond);
        }
    }

    const auto target = AdaptiveAcousticCorrectionPlanner::makeProposal(
                            speaker, ListenerOptimizationMode::personal, observation.measurements)
                            .curve;
    // A change equal to the minimum goes on; a smaller one also drops the pending target.
    if (largestDifference(target, currentCurve) < configuration.minimumCorrectionChangeDB) {
        return discard(Disposition::noMeaningfulChange);
    }

    if (pendingTarget_ &&
        largestDifference(*pendingTarget_, target) <= configuration.candidateToleranceDB) {
        ++consistentObservationCount_;
        // Averaging with the previous midpoint weighs newer targets more: band gains of 1.0, 1.4
        // and 1.4 dB give 1.2, then 1.3.
        Curve midpoint;
        for (auto band : allCases<MaterialFrequencyBand>()) {
            midpoint[band] = ((*pendingTarget_)[band] + target[band]) * 0.5;
        }
        pendingTarget_ = midpoint;
    } else {
        // A target that disagrees is not thrown away but opens a new run as its first observation.
        pendingTarget_ = target;
        consistentObservationCount_ = 1;
    }
    // Returns without discarding, so the next observation can continue the run. At least two are
    // required, so a first target never leads to an adjustment.
    if (consistentObservationCount_ < required) {
        return {Disposition::awaitingConsistency, consistentObservationCount_, required, 0,
                std::nullopt};
    }

    AutomaticAmbienceAdaptiveAdjustment adjustment;
    const double maximumStep = configuration.maximumBandStepDB;
    for (auto band : allCases<MaterialFrequencyBand>()) {
        // With a midpoint of 2.0 dB, a current gain of 0.5 and a maximum step of 0.5, the new gain
        // is 1.0; the rest needs further adjustments, each after its own cooldown and run.
        const double step =
            std::clamp((*pendingTarget_)[band] - currentCurve[band], -maximumStep, maximumStep);
        adjustment.curve[band] = currentCurve[band] + step;
        adjustment.delta[band] = adjustment.curve[band] - currentCurve[band];
    }
    // Computed from the stepped curve, not from the target it is heading for.
    adjustment.headroomGainDB = adjustment.curve.headroomGainDB();
    adjustment.crossfadeMilliseconds = configuration.crossfadeMilliseconds;
    // Must be read before discardPendingTarget() sets the count to 0.
    adjustment.evidenceWindowCount = consistentObservationCount_;
    // The cooldown starts when the adjustment is returned, whether or not the owner applies it.
    lastAppliedAtMonotonicNanoseconds_ = observation.endedAtMonotonicNanoseconds;
    discardPendingTarget();
    return {Disposition::applyBoundedAdjustment, 0, required, 0, adjustment};
}

QUORVEL_JSON_FIELDS(AutomaticAmbienceAdaptiveConfiguration, isEnabled,
                    observationDurationMilliseconds, requiredConsistentObservationCount,
                    cooldownMilliseconds, minimumSignalToNoiseRatioDB, minimumConfidence,
                    minimumCorrectionChangeDB, maximumBandStepDB, candidateToleranceDB,
                    crossfadeMilliseconds)
QUORVEL_JSON_FIELDS(AutomaticAmbienceAdaptiveObservation, speakerDeviceID, placementRevision,
                    routeFingerprint, startedAtMonotonicNanoseconds, endedAtMonotonicNanoseconds,
                    signalToNoiseRatioDB, measurements, rawAudioWasDiscarded)
QUORVEL_JSON_FIELDS(AutomaticAmbienceAdaptiveAdjustment, curve, delta, headroomGainDB,
                    crossfadeMilliseconds, evidenceWindowCount)
QUORVEL_JSON_FIELDS(AutomaticAmbienceAdaptiveEvaluation, disposition, consistentObservationCount,
                    requiredConsistentObservationCount, cooldownRemainingMilliseconds, adjustment)

}  // namespace quorvel
