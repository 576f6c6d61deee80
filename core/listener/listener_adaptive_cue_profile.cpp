/*
 * Scores how well a cue was caught in one attempt and keeps a running score per cue, from which
 * the next cue is recommended. make() condenses an attempt's observations into a summary,
 * recording() checks it and blends its score into a copy of the profile, and recommendedCue()
 * compares the stored scores. Attempts without a catch count as well and pull a cue's score down.
 */
#include "core/listener/listener_adaptive_cue_profile.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "core/listener/listener_acoustic_localization_error.hpp"
#include "core/listener/listener_acoustic_localization_limits.hpp"
#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

using Case = ListenerAcousticLocalizationErrorCase;

constexpr std::int64_t kMostCountedTrials = 10000;
// The two weights add up to 1, so blending scores within 0...1 stays within 0...1. After three
// more trials an old score still carries about 27 % of the result.
constexpr double kPreviousWeight = 0.65;
constexpr double kTrialWeight = 0.35;
// A plosive stays recommended unless the clap leads by more than this.
constexpr double kPlosivePreference = 0.03;

[[noreturn]] void fail(Case c) {
    throw ListenerAcousticLocalizationError(c);
}

}  // namespace

QUORVEL_JSON_FIELDS(ListenerCueTrialSummary, cue, expectedMicrophoneCount,
                    successfulObservationCount, minimumSignalToNoiseRatioDB, minimumOnsetConfidence,
                    minimumClockConfidence, maximumPeakDBFS)
QUORVEL_JSON_FIELDS(ListenerCuePerformance, cue, trialCount, exponentiallyWeightedScore)
QUORVEL_JSON_FIELDS(ListenerAdaptiveCueProfile, performances)

ListenerCueTrialSummary ListenerCueTrialSummary::make(
    ListenerAcousticCue cue, std::int64_t expectedMicrophoneCount,
    std::span<const ListenerArrivalObservation> observations) {
    std::unordered_set<DeviceID> seen;
    for (const auto& observation : observations) {
        observation.validate();
        if (!seen.insert(observation.microphoneID).second) fail(Case::duplicateParticipant);
    }
    // With no observations the four statistics stay absent, which is the valid form of an attempt
    // nobody caught.
    ListenerCueTrialSummary summary{cue,
                                    expectedMicrophoneCount,
                                    static_cast<std::int64_t>(observations.size()),
                                    std::nullopt,
                                    std::nullopt,
                                    std::nullopt,
                                    std::nullopt};
    for (const auto& observation : observations) {
        const auto lower = [](std::optional<double>& kept, double value) {
            kept = kept ? std::min(*kept, value) : value;
        };
        // Each minimum is taken on its own, so the three may come from different microphones. The
        // peak keeps its maximum instead, because the loudest catch is the one closest to
        // clipping.
        lower(summary.minimumSignalToNoiseRatioDB, observation.signalToNoiseRatioDB);
        lower(summary.minimumOnsetConfidence, observation.onsetConfidence);
        lower(summary.minimumClockConfidence, observation.clockConfidence);
        summary.maximumPeakDBFS = summary.maximumPeakDBFS
                                      ? std::max(*summary.maximumPeakDBFS, observation.peakDBFS)
                                      : observation.peakDBFS;
    }
    // Also refuses more observations than microphones expected, as invalidParticipantCount.
    summary.validate();
    return summary;
}

void ListenerCueTrialSummary::validate() const {
    namespace Limits = ListenerAcousticLocalizationLimits;
    if (expectedMicrophoneCount < Limits::minimumParticipantCount ||
        expectedMicrophoneCount > Limits::maximumParticipantCount) {
        fail(Case::invalidParticipantCount);
    }
    if (successfulObservationCount < 0 || successfulObservationCount > expectedMicrophoneCount) {
        fail(Case::invalidParticipantCount);
    }
    // The signal-to-noise ratio decides which form applies: without it, the other three must be
    // absent and the count zero; with it, all must be there and at least one catch counted.
    if (!minimumSignalToNoiseRatioDB) {
        if (minimumOnsetConfidence || minimumClockConfidence || maximumPeakDBFS ||
            successfulObservationCount != 0) {
            fail(Case::invalidObservation);
        }
        return;
    }
    if (successfulObservationCount == 0 || !minimumOnsetConfidence || !minimumClockConfidence ||
        !maximumPeakDBFS) {
        fail(Case::invalidObservation);
    }
    if (!finiteWithin(*minimumSignalToNoiseRatioDB, -20, 120) ||
        !finiteWithin(*minimumOnsetConfidence, 0, 1) ||
        !finiteWithin(*minimumClockConfidence, 0, 1) || !finiteWithin(*maximumPeakDBFS, -120, 6)) {
        fail(Case::invalidObservation);
    }
}

double ListenerCueTrialSummary::score() const {
    // The floor of 1 avoids a division by zero, since the summary may not have been validated.
    const double rate = static_cast<double>(successfulObservationCount) /
                        static_cast<double>(std::max<std::int64_t>(expectedMicrophoneCount, 1));
    if (!minimumSignalToNoiseRatioDB || !minimumOnsetConfidence || !minimumClockConfidence ||
        !maximumPeakDBFS) {
        return 0.4 * rate;
    }
    // 8 dB or less earns nothing, 20 dB half, 32 dB or more the full term.
    const double snrTerm = std::clamp((*minimumSignalToNoiseRatioDB - 8) / 24, 0.0, 1.0);
    double raw = 0.4 * rate + 0.25 * snrTerm + 0.25 * *minimumOnsetConfidence +
                 0.1 * *minimumClockConfidence;
    // A catch within 1 dB of full scale may have clipped.
    if (*maximumPeakDBFS > -1) raw *= 0.65;
    return std::clamp(raw, 0.0, 1.0);
}

std::optional<ListenerCuePerformance> ListenerAdaptiveCueProfile::performance(
    ListenerAcousticCue cue) const {
    const auto found = std::find_if(performances.begin(), performances.end(),
                                    [cue](const auto& entry) { return entry.cue == cue; });
    if (found == performances.end()) return std::nullopt;
    return *found;
}

ListenerAdaptiveCueProfile ListenerAdaptiveCueProfile::recording(
    const ListenerCueTrialSummary& summary) const {
    // Checked before anything is blended in, so an invalid summary never reaches the stored
    // scores.
    summary.validate();
    ListenerAdaptiveCueProfile updated = *this;
    auto& list = updated.performances;
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const auto& entry) { return entry.cue == summary.cue; });
    if (found != list.end()) {
        // Capped before the addition, so a stored count of INT64_MAX cannot
        // overflow.
        found->trialCount = std::min(found->trialCount, kMostCountedTrials - 1) + 1;
        // The trial count plays no part here: a stored 0.8 and a new 0.4 give 0.52 + 0.14 = 0.66
        // after two trials or two hundred.
        found->exponentiallyWeightedScore =
            kPreviousWeight * found->exponentiallyWeightedScore + kTrialWeight * summary.score();
    } else {
        // The first trial has nothing to blend with, so its score is taken whole.
        list.push_back({summary.cue, 1, summary.score()});
    }
    // Sorting by name makes the order independent of which cue was tried first, so profiles with
    // the same entries compare equal. Being stable, it keeps repeated entries of one cue in order,
    // and lookups go on finding the same first one.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return caseName(a.cue) < caseName(b.cue);
    });
    return updated;
}

ListenerAcousticCue ListenerAdaptiveCueProfile::recommendedCue() const {
    const auto plosive = performance(ListenerAcousticCue::spokenPlosive);
    // An untried cue is recommended before any scores are compared, so that both get a trial.
    if (!plosive) return ListenerAcousticCue::spokenPlosive;
    const auto clap = performance(ListenerAcousticCue::handClap);
    if (!clap) return ListenerAcousticCue::handClap;
    // With the plosive at 0.70, a clap at 0.72 does not displace it, while one at 0.74 does.
    return plosive->exponentiallyWeightedScore + kPlosivePreference >=
                   clap->exponentiallyWeightedScore
               ? ListenerAcousticCue::spokenPlosive
               : ListenerAcousticCue::handClap;
}

}  // namespace quorvel
