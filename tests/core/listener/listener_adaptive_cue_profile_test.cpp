// Scoring each listening attempt and learning which cue to ask for next.
#include "core/listener/listener_adaptive_cue_profile.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/support/json_coding.hpp"
#include "tests/core/listener/listener_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::kPassed;
using test::named;
using test::thrownCase;
using Case = ListenerAcousticLocalizationErrorCase;
using Cue = ListenerAcousticCue;

// After the two counts come signal-to-noise ratio, onset confidence, clock confidence and peak.
// Three of them sit on similar scales, so a swapped pair would compile and show up only in the
// results.
ListenerCueTrialSummary caught(Cue cue, std::int64_t expected, std::int64_t successes, double snr,
                               double onset, double clock, double peak) {
    return {cue, expected, successes, snr, onset, clock, peak};
}

// Leaves every statistic absent, which is valid only with zero successes. Other counts are
// accepted so that the validation rows can build contradictory summaries.
ListenerCueTrialSummary missed(Cue cue, std::int64_t expected, std::int64_t successes) {
    return {cue, expected, successes, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

TEST(ListenerCueTrialSummary, BuiltFromTheObservationsItSummarises) {
    auto weak = test::heard(test::kMicB);
    weak.signalToNoiseRatioDB = 14;
    weak.clockConfidence = 0.5;
    weak.peakDBFS = -3;
    const std::vector<ListenerArrivalObservation> observations{test::heard(test::kMicA), weak};
    // The summary carries the 14 dB, 0.5 and -3 dBFS of the weak observation as they are, not
    // averaged with the other one. The onset of 0.9 comes from heard, since the weak copy leaves
    // it alone.
    const auto summary = ListenerCueTrialSummary::make(Cue::handClap, 3, observations);
    EXPECT_EQ(summary, caught(Cue::handClap, 3, 2, 14, 0.9, 0.5, -3));

    // With nothing heard there is nothing to take statistics from, so they are absent rather than
    // zero. This is a valid summary of a failed attempt and scores 0.
    const auto none = ListenerCueTrialSummary::make(Cue::spokenPlosive, 3, {});
    EXPECT_EQ(none, (missed(Cue::spokenPlosive, 3, 0)));
    EXPECT_EQ(none.score(), 0);

    // Two observations stay within the three expected, so the repeated microphone is the only
    // reason to refuse.
    const std::vector<ListenerArrivalObservation> twice{test::heard(test::kMicA),
                                                        test::heard(test::kMicA)};
    EXPECT_EQ(thrownCase([&] { ListenerCueTrialSummary::make(Cue::handClap, 3, twice); }),
              named(Case::duplicateParticipant));
    auto wired = test::heard(test::kMicB);
    // One observation over another route is enough to refuse the whole trial, even though the
    // first one is acceptable.
    wired.inputRoute = AcousticAudioRouteKind::wired;
    const std::vector<ListenerArrivalObservation> foreign{test::heard(test::kMicA), wired};
    EXPECT_EQ(thrownCase([&] { ListenerCueTrialSummary::make(Cue::handClap, 3, foreign); }),
              named(Case::unsupportedAudioRoute));
    // Four different microphones against three expected, so the count is at fault and not a
    // duplicate.
    const std::vector<ListenerArrivalObservation> four{
        test::heard(test::kMicA), test::heard(test::kMicB), test::heard(test::kMicC),
        test::heard(test::kMicD)};
    EXPECT_EQ(thrownCase([&] { ListenerCueTrialSummary::make(Cue::handClap, 3, four); }),
              named(Case::invalidParticipantCount));
}

TEST(ListenerCueTrialSummary, CountsThenStatisticsThenRanges) {
    // Every ordered comparison with NaN is false, so a check that only asks whether a value lies
    // below or above its limits would let it through.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* what;
        ListenerCueTrialSummary summary;
        std::string expected;
    };
    const auto counts = named(Case::invalidParticipantCount);
    // Missing statistics and statistics out of range are reported as the same case.
    const auto statistics = named(Case::invalidObservation);
    // The first two rows show the ends of the accepted counts: two and five microphones pass, one
    // and six do not. All four statistics must be present when something was caught and absent
    // when nothing was, so a lone peak or a lone ratio is refused as well.
    const Row rows[] = {
        {"two of two", caught(Cue::handClap, 2, 2, 32, 1, 1, -6), kPassed},
        {"none of five", missed(Cue::handClap, 5, 0), kPassed},
        {"one expected", caught(Cue::handClap, 1, 1, 32, 1, 1, -6), counts},
        {"six expected", missed(Cue::handClap, 6, 0), counts},
        {"four of three", caught(Cue::handClap, 3, 4, 32, 1, 1, -6), counts},
        {"negative successes", missed(Cue::handClap, 3, -1), counts},
        {"successes without statistics", missed(Cue::handClap, 3, 1), statistics},
        {"statistics without successes", caught(Cue::handClap, 3, 0, 32, 1, 1, -6), statistics},
        {"a peak without the rest", {Cue::handClap, 3, 0, {}, {}, {}, -6.0}, statistics},
        {"SNR without the rest", {Cue::handClap, 3, 1, 20.0, {}, {}, {}}, statistics},
        {"SNR NaN", caught(Cue::handClap, 3, 1, nan, 1, 1, -6), statistics},
        {"SNR 120.5", caught(Cue::handClap, 3, 1, 120.5, 1, 1, -6), statistics},
        {"onset 1.01", caught(Cue::handClap, 3, 1, 20, 1.01, 1, -6), statistics},
        {"clock -0.01", caught(Cue::handClap, 3, 1, 20, 1, -0.01, -6), statistics},
        {"peak 6.5", caught(Cue::handClap, 3, 1, 20, 1, 1, 6.5), statistics},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(thrownCase([&] { row.summary.validate(); }), row.expected) << row.what;
    }
}

TEST(ListenerCueTrialSummary, ScoresCatchesCleanlinessAndClipping) {
    struct Row {
        const char* what;
        ListenerCueTrialSummary summary;
        double score;
    };
    // The rows separate the parts of the score. Full catches give 0.4, and one of three gives 0.4
    // / 3. Signal-to-noise ratio adds 0.25 at 32 dB and nothing at 8, so the third row is 1 - 0.25
    // = 0.75. The two confidences supply the remaining 0.35. A peak of -0.5 dBFS counts as clipped
    // and brings 1.0 down to 0.65.
    const Row rows[] = {
        {"clean two of two", caught(Cue::handClap, 2, 2, 32, 1, 1, -6), 1.0},
        {"clipped two of two", caught(Cue::handClap, 2, 2, 32, 1, 1, -0.5), 0.65},
        {"8 dB adds nothing", caught(Cue::handClap, 2, 2, 8, 1, 1, -6), 0.75},
        {"40 dB adds no more than 32", caught(Cue::handClap, 2, 2, 40, 1, 1, -6), 1.0},
        {"one of three, nothing else", caught(Cue::handClap, 3, 1, 8, 0, 0, -6), 0.4 / 3},
        {"no catches", missed(Cue::handClap, 3, 0), 0},
    };
    for (const auto& row : rows) {
        // Allows a few units of rounding, since a sum of decimal weights need not hit the literal
        // exactly.
        EXPECT_DOUBLE_EQ(row.summary.score(), row.score) << row.what;
    }
}

TEST(ListenerAdaptiveCueProfile, FoldsEachTrialIntoItsCuesScore) {
    const auto clean = caught(Cue::handClap, 2, 2, 32, 1, 1, -6);
    const ListenerAdaptiveCueProfile plosiveOnly{{{Cue::spokenPlosive, 1, 0.4}}};
    // A cue's first trial stores its score unweighted, here 1.0, as there is no earlier score to
    // blend with. The new entry is placed ahead of the plosive, so the order does not follow the
    // order of recording.
    const auto both = plosiveOnly.recording(clean);
    EXPECT_EQ(
        both,
        (ListenerAdaptiveCueProfile{{{Cue::handClap, 1, 1.0}, {Cue::spokenPlosive, 1, 0.4}}}));
    EXPECT_EQ(plosiveOnly.performances.size(), 1u);  // the profile itself is left alone

    const ListenerAdaptiveCueProfile halfway{{{Cue::handClap, 1, 0.5}}};
    const auto second = halfway.recording(clean);
    EXPECT_EQ(second.performances.front().trialCount, 2);
    // The old score keeps 65 percent and the new one brings 35: 0.65 * 0.5 + 0.35 * 1.0 = 0.675.
    EXPECT_DOUBLE_EQ(second.performances.front().exponentiallyWeightedScore, 0.675);

    // A trial without a catch still counts, which leaves the cue tried with a score of 0 rather
    // than untried. The recommendation depends on that difference.
    const auto empty = ListenerAdaptiveCueProfile{}.recording(missed(Cue::spokenPlosive, 3, 0));
    EXPECT_EQ(empty, (ListenerAdaptiveCueProfile{{{Cue::spokenPlosive, 1, 0.0}}}));

    // The trial count stops at 10,000. The largest 64-bit value is tried as well, because adding
    // one to it before applying the limit would overflow.
    for (std::int64_t stored : {std::int64_t{10000}, std::numeric_limits<std::int64_t>::max()}) {
        const ListenerAdaptiveCueProfile veteran{{{Cue::handClap, stored, 0.5}}};
        EXPECT_EQ(veteran.recording(clean).performances.front().trialCount, 10000) << stored;
    }
    // An invalid summary is refused even though the profile already has an entry for that cue.
    EXPECT_EQ(thrownCase([&] { halfway.recording(missed(Cue::handClap, 6, 0)); }),
              named(Case::invalidParticipantCount));
}

TEST(ListenerAdaptiveCueProfile, RecommendsThePlosiveUnlessTheClapLeadsByMoreThan3Points) {
    struct Row {
        const char* what;
        ListenerAdaptiveCueProfile profile;
        Cue expected;
    };
    // An untried cue comes first, the plosive before the clap, so even a plosive at 0.9 gives way
    // to a clap nobody has tried. Once both have scores, a lead of 0.02 keeps the plosive and one
    // of 0.04 switches to the clap, so small fluctuations do not change the cue.
    const Row rows[] = {
        {"new devices", {}, Cue::spokenPlosive},
        {"plosive tried", {{{Cue::spokenPlosive, 1, 0.9}}}, Cue::handClap},
        {"clap by 0.02",
         {{{Cue::handClap, 2, 0.52}, {Cue::spokenPlosive, 2, 0.50}}},
         Cue::spokenPlosive},
        {"clap by 0.04",
         {{{Cue::handClap, 2, 0.54}, {Cue::spokenPlosive, 2, 0.50}}},
         Cue::handClap},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.profile.recommendedCue(), row.expected) << row.what;
    }
}

TEST(ListenerAdaptiveCueProfile, StoredFormOmitsAbsentStatistics) {
    const auto stored =
        R"({"performances":[)"
        R"({"cue":"handClap","trialCount":3,"exponentiallyWeightedScore":0.62},)"
        R"({"cue":"spokenPlosive","trialCount":1,"exponentiallyWeightedScore":0.4}]})";
    const ListenerAdaptiveCueProfile profile{
        {{Cue::handClap, 3, 0.62}, {Cue::spokenPlosive, 1, 0.4}}};
    EXPECT_EQ(decodeJsonText<ListenerAdaptiveCueProfile>(stored), profile);
    // Both sides are compared as parsed JSON, so spacing in the text does not matter.
    EXPECT_EQ(json::encode(profile), json::parse(stored));
    // Absent statistics leave their keys out altogether; a null in their place would fail this
    // comparison.
    EXPECT_EQ(json::encode(missed(Cue::handClap, 3, 0)),
              json::parse(R"({"cue":"handClap","expectedMicrophoneCount":3,)"
                          R"("successfulObservationCount":0})"));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
