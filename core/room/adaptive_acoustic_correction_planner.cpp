/*
 * Decides band by band how much gain should answer what the room does to a speaker, and packs the
 * results into a proposal. The report overload checks that report, request and speaker belong
 * together, then hands the band list to the other overload. That one validates its input, sorts it
 * into one slot per band and calls decision() for each filled slot; the verdict supplies both the
 * gain in the curve and an entry in the decision list. Nothing is kept between calls.
 */
#include "core/room/adaptive_acoustic_correction_planner.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/room/adaptive_acoustic_correction_error.hpp"
#include "core/room/adaptive_acoustic_correction_limits.hpp"

namespace quorvel {

namespace {

using Case = AdaptiveAcousticCorrectionErrorCase;
using Classification = AcousticResponseClassification;
using Reason = AcousticCorrectionSuppressionReason;
namespace Limits = AdaptiveAcousticCorrectionLimits;

[[noreturn]] void fail(Case c) {
    throw AdaptiveAcousticCorrectionError(c);
}

// How much of a clean dip a boost may fill: room dips are mostly
// interference, and filling one fully strains the speaker for little gain.
constexpr double kDipFillRatio = 0.35;
// Deviations from -0.5 to 0.5 dB, ends included, count as flat and get no gain.
constexpr double kNeutralDeviationDB = 0.5;
// Absorbs rounding, so a wish that equals the cap is not reported as limited.
constexpr double kBoostLimitTolerance = 0.000001;

}  // namespace

AcousticBandCorrectionDecision AdaptiveAcousticCorrectionPlanner::decision(
    const AcousticBandResponseMeasurement& measurement,
    const SpeakerAcousticCapabilities& capabilities) {
    const double deviation = measurement.measuredDeviationDB;
    const double confidence = measurement.confidence;
    AcousticBandCorrectionDecision result{
        measurement.band, Classification::neutral, deviation, 0, {}};
    // Tested first so that an unreliable reading moves no gain: a 12 dB peak at confidence 0.4 is
    // left at 0.
    if (confidence < Limits::minimumConfidence) {
        result.classification = Classification::unreliable;
        result.suppressionReasons = {Reason::lowConfidence};
        return result;
    }
    if (deviation > kNeutralDeviationDB) {
        // Less certain peaks are cut less: 8 dB at confidence 0.9 gives -7.2 dB, while 20 dB at
        // 0.8 would give -16 and stops at -10.
        const double cut = deviation * confidence;
        result.classification = Classification::roomPeak;
        result.correctionGainDB = cut > Limits::maximumCutDB ? -Limits::maximumCutDB : -cut;
        return result;
    }
    if (deviation >= -kNeutralDeviationDB) return result;
    // Exactly -8 dB already counts as a deep null, so what follows sees only dips between -8 and
    // -0.5 dB.
    if (deviation <= Limits::deepNullThresholdDB) {
        result.classification = Classification::deepNull;
        result.suppressionReasons = {Reason::deepNull};
        return result;
    }

    result.classification = Classification::shallowDip;
    const double centre = centerFrequencyHz(measurement.band);
    // The chain stops at the first failed condition, so a dip that fails several reports one
    // reason; reordering the tests changes which.
    std::optional<Reason> suppressed;
    if (!measurement.directPathResolved) {
        suppressed = Reason::unresolvedDirectPath;
    } else if (measurement.bandwidthOctaves < Limits::minimumDipBandwidthOctaves) {
        suppressed = Reason::narrowCancellation;
    } else if (measurement.earlyReflectionRatio > Limits::maximumEarlyReflectionRatio) {
        suppressed = Reason::strongEarlyReflection;
    } else if (centre < capabilities.lowerReliableFrequencyHz ||
               centre > capabilities.upperReliableFrequencyHz) {
        suppressed = Reason::outsideReliableDeviceRange;
    }
    if (suppressed) {
        result.suppressionReasons = {*suppressed};
        return result;
    }

    // A 6 dB dip at confidence 0.9 wants 6 * 0.35 * 0.9 = 1.89 dB. As dips here are shallower than
    // 8 dB, the wish stays below 2.8, so a boost is only held back by the speaker's own limits,
    // not by the general 3 dB one.
    const double wanted = -deviation * kDipFillRatio * confidence;
    const double cap = std::min({capabilities.maximumCorrectionBoostDB,
                                 capabilities.maximumSafeDigitalGainDB, Limits::maximumBoostDB});
    result.correctionGainDB = std::min(wanted, cap);
    // The reduced boost is still applied; the reason only records that the speaker allowed less
    // than wanted.
    if (wanted - cap > kBoostLimitTolerance) result.suppressionReasons = {Reason::deviceBoostLimit};
    return result;
}

AdaptiveAcousticCorrectionProposal AdaptiveAcousticCorrectionPlanner::makeProposal(
    const SpeakerNode& speaker, ListenerOptimizationMode optimizationMode,
    std::span<const AcousticBandResponseMeasurement> measurements,
    const std::function<Uuid()>& makeIdentifier) {
    speaker.capabilities.validate();
    if (speaker.deviceID.isZero()) fail(Case::invalidContext);
    if (speaker.routeFingerprint.empty() ||
        speaker.routeFingerprint.size() > Limits::maximumRouteFingerprintBytes) {
        fail(Case::invalidContext);
    }
    // An empty slot means the band was not measured, which keeps it distinct from a measured
    // deviation of 0.
    std::array<std::optional<AcousticBandResponseMeasurement>, 6> byBand;
    for (const auto& measurement : measurements) {
        measurement.validate();
        auto& slot = byBand[static_cast<std::size_t>(measurement.band)];
        if (slot) fail(Case::duplicateBand);
        slot = measurement;
    }

    AdaptiveAcousticCorrectionProposal proposal;
    // Walks the bands and not the input, so the decisions come out in band order with one for each
    // band, as the proposal's validate() demands.
    for (auto band : allCases<MaterialFrequencyBand>()) {
        const auto& measurement = byBand[static_cast<std::size_t>(band)];
        if (measurement) {
            auto verdict = decision(*measurement, speaker.capabilities);
            proposal.curve[band] = verdict.correctionGainDB;
            proposal.decisions.push_back(std::move(verdict));
            proposal.measurements.push_back(*measurement);
        } else {
            // An unmeasured band leaves its curve entry untouched and is listed as unreliable, but
            // adds nothing to the measurements.
            proposal.decisions.push_back(
                {band, Classification::unreliable, 0, 0, {Reason::lowConfidence}});
        }
    }
    // Called once, after the checks and the planning, so a refused request uses up no identifier.
    proposal.revision = makeIdentifier();
    proposal.speakerDeviceID = speaker.deviceID;
    proposal.placementRevision = speaker.placementRevision;
    proposal.routeFingerprint = speaker.routeFingerprint;
    proposal.optimizationMode = optimizationMode;
    // The proposal's validate() refuses any other combination of these two flags.
    proposal.requiresUserApproval = true;
    proposal.automaticApplicationAllowed = false;
    return proposal;
}

AdaptiveAcousticCorrectionProposal AdaptiveAcousticCorrectionPlanner::makeProposal(
    const SpeakerNode& speaker, const RoomAcousticMeasurementReport& report,
    const RoomAcousticMeasurementRequest& request, const std::function<Uuid()>& makeIdentifier) {
    report.validate(request);
    // A speaker that was moved or rerouted since the measurement no longer matches it, so the plan
    // is refused rather than built on stale data.
    if (speaker.deviceID != report.speakerDeviceID ||
        speaker.placementRevision != report.placementRevision ||
        speaker.routeFingerprint != report.speakerRouteFingerprint) {
        fail(Case::contextChanged);
    }
    return makeProposal(speaker, report.optimizationMode, report.bandMeasurements, makeIdentifier);
}

}  // namespace quorvel
