/*
 * Judges how far apart several speakers' sounds arrive at one reference device. `analyze`
 * validates all observations and groups them by round, then requires each round to hold every
 * expected speaker once with a common target time. The delays feed two views: the spread inside
 * each round, and each speaker's median and repeatability across rounds. Confidence is the weakest
 * of several factors, and `tierOf` grades the skew only when the evidence qualifies; otherwise the
 * report is still returned, marked as insufficient evidence.
 */
#include "core/spatial/acoustic_output_skew_analyzer.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "core/clock/clock_arithmetic.hpp"
#include "core/spatial/acoustic_output_skew_error.hpp"
#include "core/spatial/acoustic_output_skew_limits.hpp"
#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(SpeakerAcousticArrivalSummary, speakerDeviceID, medianArrivalDelayMilliseconds,
                    relativeArrivalMilliseconds, recommendedAdditionalDelayMilliseconds,
                    repeatabilitySpreadMilliseconds)
QUORVEL_JSON_FIELDS(AcousticOutputSkewReport, sessionID, referenceDeviceID, placementRevision,
                    roundCount, speakerSummaries, medianOutputSkewMilliseconds,
                    worstRoundOutputSkewMilliseconds, maximumRepeatabilitySpreadMilliseconds,
                    maximumOnsetUncertaintyMilliseconds, confidence, qualityTier)

bool AcousticOutputSkewReport::meetsMVP() const {
    // Tiers are named one by one, so both insufficientEvidence and exceedsMVP give false.
    return qualityTier == AcousticOutputSkewQualityTier::mvp ||
           qualityTier == AcousticOutputSkewQualityTier::recommended ||
           qualityTier == AcousticOutputSkewQualityTier::highQuality;
}

namespace AcousticOutputSkewAnalyzer {

namespace {

using Error = AcousticOutputSkewError;
using Case = AcousticOutputSkewErrorCase;
using Tier = AcousticOutputSkewQualityTier;
using Observation = ReferenceAcousticArrivalObservation;

// Covers what must stay fixed for the whole run. Round, speaker and target time are left out
// because they may differ between observations.
bool sameBinding(const Observation& a, const Observation& b) {
    return a.sessionID == b.sessionID && a.referenceDeviceID == b.referenceDeviceID &&
           a.placementRevision == b.placementRevision &&
           a.microphoneRouteRevision == b.microphoneRouteRevision &&
           a.routeFingerprint == b.routeFingerprint;
}

// Bounds are inclusive and tested from the strictest up: 5 ms is still highQuality, 5.1 ms is
// recommended.
Tier tierOf(double skew) {
    using namespace AcousticOutputSkewLimits;
    if (skew <= highQualitySkewMilliseconds) return Tier::highQuality;
    if (skew <= recommendedSkewMilliseconds) return Tier::recommended;
    if (skew <= mvpSkewMilliseconds) return Tier::mvp;
    return Tier::exceedsMVP;
}

}  // namespace

AcousticOutputSkewReport analyze(std::span<const DeviceID> expectedSpeakerIDs,
                                 std::span<const Observation> observations) {
    using namespace AcousticOutputSkewLimits;
    const std::set<DeviceID> expected(expectedSpeakerIDs.begin(), expectedSpeakerIDs.end());
    if (expectedSpeakerIDs.size() < minimumSpeakerCount ||
        expectedSpeakerIDs.size() > maximumSpeakerCount) {
        throw Error(Case::invalidSpeakerCount);
    }
    // A repeated ID collapses in the set, so a smaller set reveals it.
    if (expected.size() != expectedSpeakerIDs.size()) throw Error(Case::duplicateSpeaker);
    // Guards the `front()` below and ensures at least one round exists for the medians.
    if (observations.empty()) throw Error(Case::incompleteRound);

    const Observation& binding = observations.front();
    std::set<Uuid> measurements;
    // Rounds in the order of their first observation, each keeping its
    // observations in list order.
    std::vector<std::vector<const Observation*>> rounds;
    std::map<Uuid, std::size_t> roundIndex;
    for (const auto& observation : observations) {
        observation.validate();
        if (!measurements.insert(observation.measurementID).second) {
            throw Error(Case::duplicateMeasurement);
        }
        if (!sameBinding(observation, binding)) throw Error(Case::mismatchedBinding);
        // The current size is the index a new round will get; for a known round, `emplace` leaves
        // the stored index alone. Rounds arriving as A, B, A land in slots 0, 1, 0.
        const auto [slot, isNew] = roundIndex.emplace(observation.roundID, rounds.size());
        if (isNew) rounds.emplace_back();
        // The pointers refer to the caller's span and are used only within this call.
        rounds[slot->second].push_back(&observation);
    }
    if (rounds.size() > maximumRoundCount) throw Error(Case::tooManyRounds);

    std::map<DeviceID, std::vector<double>> delays;
    double worstRound = 0;
    for (const auto& round : rounds) {
        if (round.size() != expectedSpeakerIDs.size()) throw Error(Case::incompleteRound);
        std::set<DeviceID> heard;
        for (const auto* observation : round) heard.insert(observation->speakerDeviceID);
        // Together with the size check this means each speaker was heard exactly once. For
        // speakers A, B and C, a round of A, A, B has the right size but fails here.
        if (heard != expected) throw Error(Case::incompleteRound);
        const auto target = round.front()->targetPresentationTimeNanoseconds;
        for (const auto* observation : round) {
            // Delays in a round can be compared only if all its speakers aimed at the same
            // instant.
            if (observation->targetPresentationTimeNanoseconds != target) {
                throw Error(Case::mismatchedPresentationTime);
            }
        }
        double earliest = 0;
        double latest = 0;
        for (std::size_t i = 0; i < round.size(); ++i) {
            const double delay = round[i]->arrivalDelayMilliseconds();
            delays[round[i]->speakerDeviceID].push_back(delay);
            // The first delay seeds both extremes. Starting from 0 would make delays of 12 and 15
            // ms look 15 ms apart instead of 3.
            earliest = i == 0 ? delay : std::min(earliest, delay);
            latest = i == 0 ? delay : std::max(latest, delay);
        }
        worstRound = std::max(worstRound, latest - earliest);
    }

    std::vector<double> medians;
    // `at` finds every speaker because each round was shown to be complete.
    for (const auto& speaker : expectedSpeakerIDs) medians.push_back(median(delays.at(speaker)));
    const double smallestMedian = *std::min_element(medians.begin(), medians.end());
    const double largestMedian = *std::max_element(medians.begin(), medians.end());

    AcousticOutputSkewReport report;
    report.sessionID = binding.sessionID;
    report.referenceDeviceID = binding.referenceDeviceID;
    report.placementRevision = binding.placementRevision;
    report.roundCount = static_cast<std::int64_t>(rounds.size());
    double largestSpread = 0;
    for (std::size_t i = 0; i < expectedSpeakerIDs.size(); ++i) {
        const auto& own = delays.at(expectedSpeakerIDs[i]);
        const auto [low, high] = std::minmax_element(own.begin(), own.end());
        // A single round always gives 0 here, so a small spread means little without the round
        // count.
        const double spread = *high - *low;
        largestSpread = std::max(largestSpread, spread);
        // Medians of 10, 14 and 11 ms give relative arrivals of 0, 4 and 1 and additional delays
        // of 4, 0 and 3, which would bring all three to the latest speaker's 14 ms.
        report.speakerSummaries.push_back({expectedSpeakerIDs[i], medians[i],
                                           medians[i] - smallestMedian, largestMedian - medians[i],
                                           spread});
    }
    report.medianOutputSkewMilliseconds = largestMedian - smallestMedian;
    report.worstRoundOutputSkewMilliseconds = worstRound;
    report.maximumRepeatabilitySpreadMilliseconds = largestSpread;
    double weakest = 1;
    for (const auto& observation : observations) {
        report.maximumOnsetUncertaintyMilliseconds = std::max(
            report.maximumOnsetUncertaintyMilliseconds, observation.onsetUncertaintyMilliseconds);
        weakest = std::min(weakest, observation.qualityWeight());
    }

    // Two rounds give 0.67; values above 1 are capped by the minimum below.
    const double roundFactor =
        static_cast<double>(rounds.size()) / static_cast<double>(minimumQualifiedRoundCount);
    // A spread of 1 ms gives 0.8 and 1.25 ms gives 0.75, the lowest confidence that qualifies, so
    // the confidence test binds before the 5 ms spread limit does.
    const double spreadRatio = 1 - largestSpread / maximumQualifiedRepeatabilitySpreadMilliseconds;
    const double spreadFactor = unitClamped(spreadRatio);
    // The minimum, not a product: strong factors cannot make up for a weak one, and several
    // moderate ones do not compound.
    report.confidence = std::min({1.0, roundFactor, spreadFactor, weakest});

    const bool qualifies = rounds.size() >= minimumQualifiedRoundCount &&
                           report.maximumOnsetUncertaintyMilliseconds <=
                               maximumQualifiedOnsetUncertaintyMilliseconds &&
                           largestSpread <= maximumQualifiedRepeatabilitySpreadMilliseconds &&
                           report.confidence >= minimumQualifiedConfidence;
    // The worse of the two skews decides, so one poor round can lower the tier: medians 4 ms apart
    // with a round 6 ms apart earn recommended, not highQuality.
    report.qualityTier = qualifies
                             ? tierOf(std::max(report.medianOutputSkewMilliseconds, worstRound))
                             : Tier::insufficientEvidence;
    return report;
}

}  // namespace AcousticOutputSkewAnalyzer

}  // namespace quorvel
