// The output-skew measurement run, its observations and the analyzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "core/spatial/acoustic_output_skew_analyzer.hpp"
#include "core/spatial/acoustic_output_skew_measurement_run.hpp"
#include "core/support/json_coding.hpp"
#include "tests/core/spatial/spatial_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace test;
using Case = AcousticOutputSkewErrorCase;
using Tier = AcousticOutputSkewQualityTier;
using Observation = ReferenceAcousticArrivalObservation;

// heard() and runFor() both use the microphone, route and revision by default, along with kSession
// and the one-byte fingerprint. An observation therefore belongs to a run until a test changes one
// of them, and altering a value in one helper alone would break the passing records.
const DeviceID kMicrophone{*Uuid::parse("99999999-0000-4000-8000-000000000009")};
const Uuid kRoute = *Uuid::parse("0A0A0A0A-0000-4000-8000-00000000000A");
constexpr std::uint64_t kRevision = 5;
constexpr std::uint64_t kFirstTarget = 10'000'000'000;

// Rounds to the nearest nanosecond, since products such as 30.1 × 1e6 need not be exact in binary.
// Delays must not be negative, because the unsigned cast would wrap them into huge values.
std::uint64_t nanoseconds(double milliseconds) {
    return static_cast<std::uint64_t>(std::llround(milliseconds * 1e6));
}

// Builds an observation that weighs 1 and, for a delay within limits, passes validate(), so a test
// that changes one field sees the effect of that field alone. A delay of 14 ms becomes an arrival
// 14,000,000 ns after the target. The measurement ID is random, so two calls with equal arguments
// are still different measurements.
Observation heard(const Uuid& round, const DeviceID& speaker, double delayMilliseconds,
                  std::uint64_t target = kFirstTarget) {
    return {kSession,
            round,
            Uuid::random(),
            kMicrophone,
            speaker,
            kRevision,
            kRoute,
            Bytes{7},
            target,
            target + nanoseconds(delayMilliseconds),
            0,
            30,
            1,
            1};
}

// Rounds of `delays[round][speaker]` for speakers kA, kB, … in turn.
std::vector<Observation> rounds(const std::vector<std::vector<double>>& delays) {
    // Speakers are taken from this array by index, so a row may hold at most four delays. A fifth
    // would read past its end.
    const DeviceID speakers[] = {kA, kB, kC, kD};
    std::vector<Observation> observations;
    for (std::size_t r = 0; r < delays.size(); ++r) {
        const Uuid round = Uuid::random();
        for (std::size_t s = 0; s < delays[r].size(); ++s) {
            // The target depends on r alone, so the speakers of a round share it, as the analyzer
            // demands, while rounds lie 1 s apart: 10 s, 11 s, 12 s. The list runs by round and
            // then by speaker, and later tests pick entries out by that order.
            observations.push_back(
                heard(round, speakers[s], delays[r][s], kFirstTarget + r * 1'000'000'000));
        }
    }
    return observations;
}

const std::vector<DeviceID> kTwo{kA, kB};

// Rows change a valid observation and name the error validate() must throw, or kPassed for a value
// at the edge of its range. The row with both a zero round and a bad delay settles the order:
// identifier faults are reported ahead of measured values.
TEST(ReferenceAcousticArrivalObservation, ChecksIdentifiersThenMeasuredValues) {
    using Mutation = std::function<void(Observation&)>;
    struct Row {
        const char* what;
        Mutation change;
        std::string expected;
    };
    const Row rows[] = {
        {"1000 ms after the target",
         [](Observation& o) {
             // 1,000,000,000 ns is 1000 ms, the longest delay accepted. The next row adds 1,000
             // ns, a thousandth of a millisecond, and fails.
             o.detectedArrivalMasterTimeNanoseconds =
                 o.targetPresentationTimeNanoseconds + 1'000'000'000;
         },
         kPassed},
        {"1000.001 ms after",
         [](Observation& o) {
             o.detectedArrivalMasterTimeNanoseconds =
                 o.targetPresentationTimeNanoseconds + 1'000'001'000;
         },
         named(Case::invalidObservation)},
        {"before the target",
         [](Observation& o) {
             o.detectedArrivalMasterTimeNanoseconds = o.targetPresentationTimeNanoseconds - 1;
         },
         named(Case::invalidObservation)},
        // A difference the size of the whole clock neither wraps nor passes.
        {"at the clock's end",
         [](Observation& o) {
             // The target is 1 and not 0 because a target of 0 counts as an identifier fault,
             // which would be reported first and hide the delay check.
             o.targetPresentationTimeNanoseconds = 1;
             o.detectedArrivalMasterTimeNanoseconds = std::numeric_limits<std::uint64_t>::max();
         },
         named(Case::invalidObservation)},
        {"onset 20 ms", [](Observation& o) { o.onsetUncertaintyMilliseconds = 20; }, kPassed},
        {"onset 20.5 ms", [](Observation& o) { o.onsetUncertaintyMilliseconds = 20.5; },
         named(Case::invalidObservation)},
        {"onset NaN", [](Observation& o) { o.onsetUncertaintyMilliseconds = std::nan(""); },
         named(Case::invalidObservation)},
        {"8 dB", [](Observation& o) { o.signalToNoiseRatioDB = 8; }, kPassed},
        {"7.9 dB", [](Observation& o) { o.signalToNoiseRatioDB = 7.9; },
         named(Case::invalidObservation)},
        {"multipath 0.15", [](Observation& o) { o.multipathQuality = 0.15; }, kPassed},
        {"multipath 0.149", [](Observation& o) { o.multipathQuality = 0.149; },
         named(Case::invalidObservation)},
        {"clock confidence 1.1", [](Observation& o) { o.clockConfidence = 1.1; },
         named(Case::invalidObservation)},
        {"129-byte fingerprint", [](Observation& o) { o.routeFingerprint = Bytes(129, 1); },
         named(Case::invalidObservation)},
        {"speaker is the reference", [](Observation& o) { o.speakerDeviceID = kMicrophone; },
         named(Case::invalidIdentifier)},
        {"zero round and bad delay",
         [](Observation& o) { o.roundID = Uuid{}, o.detectedArrivalMasterTimeNanoseconds = 0; },
         named(Case::invalidIdentifier)},
        {"target 0", [](Observation& o) { o.targetPresentationTimeNanoseconds = 0; },
         named(Case::invalidIdentifier)},
        {"revision 0", [](Observation& o) { o.placementRevision = 0; },
         named(Case::invalidIdentifier)},
        {"zero route revision", [](Observation& o) { o.microphoneRouteRevision = Uuid{}; },
         named(Case::invalidIdentifier)},
    };
    for (const auto& row : rows) {
        auto observation = heard(Uuid::random(), kA, 12);
        row.change(observation);
        EXPECT_EQ(thrownCase([&] { observation.validate(); }), row.expected) << row.what;
    }
    auto early = heard(Uuid::random(), kA, 0, 9);
    // A delay of 0 put the arrival at 9, level with the target, and 8 makes it early. The result
    // is then not a number, where a plain unsigned subtraction would wrap to a huge one.
    early.detectedArrivalMasterTimeNanoseconds = 8;
    EXPECT_TRUE(std::isnan(early.arrivalDelayMilliseconds()));
    EXPECT_DOUBLE_EQ(heard(Uuid::random(), kA, 12.5).arrivalDelayMilliseconds(), 12.5);
}

TEST(ReferenceAcousticArrivalObservation, WeighsSignalOnsetPathAndClock) {
    struct Row {
        double snr, onset, multipath, clock, weight;
    };
    // After the row of full weight, single inputs are lowered in turn. 19 dB lies halfway between
    // 8 and 30 dB: (19 − 8) ÷ (30 − 8) = 0.5. An onset of 10 ms leaves 1 − 10 ÷ 20 = 0.5, and a
    // clock confidence of 0.4 passes straight through. In the last row 60 dB cannot make up for an
    // onset of 20 ms.
    const Row rows[] = {
        {30, 0, 1, 1, 1},     {19, 0, 1, 1, 0.5}, {30, 10, 1, 1, 0.5},
        {30, 0, 1, 0.4, 0.4}, {8, 0, 1, 1, 0},    {60, 20, 1, 1, 0},
    };
    for (const auto& row : rows) {
        auto observation = heard(Uuid::random(), kA, 10);
        observation.signalToNoiseRatioDB = row.snr;
        observation.onsetUncertaintyMilliseconds = row.onset;
        observation.multipathQuality = row.multipath;
        observation.clockConfidence = row.clock;
        EXPECT_NEAR(observation.qualityWeight(), row.weight, 1e-12) << row.snr << " " << row.onset;
    }
}

AcousticOutputSkewMeasurementRun runFor(std::vector<DeviceID> speakers = kTwo) {
    return {kSession, kMicrophone, std::move(speakers), kRevision, kRoute, Bytes{7}};
}

TEST(AcousticOutputSkewMeasurementRun, RefusesABadRunAtItsStart) {
    struct Row {
        const char* what;
        std::function<void()> make;
        std::string expected;
    };
    // A run takes two to five different speakers, and the reference microphone may not be one of
    // them. An empty fingerprint counts as invalidObservation, but revision 0 as
    // invalidIdentifier.
    const Row rows[] = {
        {"one speaker", [] { runFor({kA}); }, named(Case::invalidSpeakerCount)},
        {"six speakers",
         [] {
             runFor({kA, kB, kC, kD, DeviceID{Uuid::random()}, DeviceID{Uuid::random()}});
         },
         named(Case::invalidSpeakerCount)},
        {"a speaker twice",
         [] {
             runFor({kA, kB, kA});
         },
         named(Case::duplicateSpeaker)},
        {"reference among the speakers",
         [] {
             runFor({kA, kMicrophone});
         },
         named(Case::invalidIdentifier)},
        {"revision 0",
         [] { AcousticOutputSkewMeasurementRun(kSession, kMicrophone, kTwo, 0, kRoute, Bytes{7}); },
         named(Case::invalidIdentifier)},
        {"empty fingerprint",
         [] {
             AcousticOutputSkewMeasurementRun(kSession, kMicrophone, kTwo, kRevision, kRoute, {});
         },
         named(Case::invalidObservation)},
        {"five speakers",
         [] {
             runFor({kA, kB, kC, kD, DeviceID{Uuid::random()}});
         },
         kPassed},
    };
    for (const auto& row : rows) EXPECT_EQ(thrownCase(row.make), row.expected) << row.what;
}

TEST(AcousticOutputSkewMeasurementRun, RecordsRoundsAndRefusesWithoutChange) {
    auto run = runFor();
    const Uuid first = Uuid::random();
    // Read the four numbers as complete rounds, rounds still open, expected speakers and
    // observations held. One arrival out of two leaves the round open: 0, 1, 2, 1. The second
    // speaker closes it: 1, 0, 2, 2.
    EXPECT_EQ(run.record(heard(first, kA, 10)),
              (AcousticOutputSkewMeasurementProgress{0, 1, 2, 1}));
    EXPECT_FALSE(run.progress().isReadyForAnalysis());
    const auto b = heard(first, kB, 14);
    EXPECT_EQ(run.record(b), (AcousticOutputSkewMeasurementProgress{1, 0, 2, 2}));
    EXPECT_TRUE(run.progress().isReadyForAnalysis());
    EXPECT_FALSE(run.progress().hasQualifyingRoundCount());

    const Uuid second = Uuid::random();
    run.record(heard(second, kA, 10, kFirstTarget + 1));
    // An open round blocks the report even though the first round is complete. It is not silently
    // left out of the analysis.
    EXPECT_EQ(thrownCase([&] { run.makeReport(); }), named(Case::incompleteRound));

    struct Row {
        const char* what;
        Observation observation;
        std::string expected;
    };
    auto other = [](auto change) {
        auto observation = heard(Uuid::random(), kA, 10);
        change(observation);
        return observation;
    };
    // The rows also fix the order of checks. The replayed b repeats both a measurement and a
    // speaker, and the measurement is reported. The target row uses kB, not yet heard in the
    // second round, so the speaker cannot be the fault. The last row breaks the session and the
    // multipath quality together, and the observation's own fault comes first.
    const Row rows[] = {
        {"the same observation again", b, named(Case::duplicateMeasurement)},
        {"another measurement of a heard speaker", heard(second, kA, 11, kFirstTarget + 1),
         named(Case::duplicateSpeaker)},
        {"another target in a known round", heard(second, kB, 11, kFirstTarget + 2),
         named(Case::mismatchedPresentationTime)},
        {"an unexpected speaker", other([](auto& o) { o.speakerDeviceID = kC; }),
         named(Case::unexpectedSpeaker)},
        {"another session", other([](auto& o) { o.sessionID = Uuid::random(); }),
         named(Case::mismatchedBinding)},
        {"another fingerprint", other([](auto& o) { o.routeFingerprint = Bytes{8}; }),
         named(Case::mismatchedBinding)},
        {"another microphone route",
         other([](auto& o) { o.microphoneRouteRevision = Uuid::random(); }),
         named(Case::mismatchedBinding)},
        {"binding checked after the observation's own rules",
         other([](auto& o) { o.sessionID = Uuid::random(), o.multipathQuality = 0; }),
         named(Case::invalidObservation)},
    };
    for (const auto& row : rows) {
        // Copies taken before the call, so the comparisons below show that a refused record()
        // leaves the run as it was, with no half-added observation and no new empty round.
        const auto before = run.observations();
        const auto progress = run.progress();
        EXPECT_EQ(thrownCase([&] { run.record(row.observation); }), row.expected) << row.what;
        EXPECT_EQ(run.observations(), before) << row.what;
        EXPECT_EQ(run.progress(), progress) << row.what;
    }
    run.record(heard(second, kB, 14, kFirstTarget + 1));
    EXPECT_EQ(run.makeReport().roundCount, 2);
}

TEST(AcousticOutputSkewMeasurementRun, HoldsTwelveRounds) {
    auto run = runFor();
    std::vector<Uuid> known;
    for (int r = 0; r < 12; ++r) {
        known.push_back(Uuid::random());
        run.record(heard(known.back(), kA, 10, kFirstTarget + r));
    }
    EXPECT_EQ(thrownCase([&] { run.record(heard(Uuid::random(), kA, 10)); }),
              named(Case::tooManyRounds));
    // A full run refuses new rounds but still takes arrivals for the rounds it knows. Each target
    // must repeat the one its round began with, hence the same offset r. Twelve rounds of two
    // speakers end as 24 observations.
    for (int r = 0; r < 12; ++r) run.record(heard(known[r], kB, 12, kFirstTarget + r));
    const auto progress = run.progress();
    EXPECT_EQ(progress, (AcousticOutputSkewMeasurementProgress{12, 0, 2, 24}));
    EXPECT_TRUE(progress.hasQualifyingRoundCount());
    EXPECT_EQ(run.makeReport().roundCount, 12);
}

TEST(AcousticOutputSkewAnalyzer, SummarizesEachSpeakerAndTheGroup) {
    const auto report =
        AcousticOutputSkewAnalyzer::analyze(kTwo, rounds({{10, 14}, {10.5, 14.5}, {11, 15}}));
    ASSERT_EQ(report.speakerSummaries.size(), 2u);
    const auto& a = report.speakerSummaries[0];
    const auto& b = report.speakerSummaries[1];
    EXPECT_EQ(a.speakerDeviceID, kA);
    // Speaker A is heard after 10, 10.5 and 11 ms, so its median is 10.5 and its spread 11 − 10 =
    // 1. B's median is 14.5, which puts it 4 ms behind the earliest speaker. The advice runs the
    // other way: A should wait 14.5 − 10.5 = 4 ms more, and B, the latest, not at all.
    EXPECT_NEAR(a.medianArrivalDelayMilliseconds, 10.5, 1e-9);
    EXPECT_NEAR(a.relativeArrivalMilliseconds, 0, 1e-9);
    EXPECT_NEAR(a.recommendedAdditionalDelayMilliseconds, 4, 1e-9);
    EXPECT_NEAR(a.repeatabilitySpreadMilliseconds, 1, 1e-9);
    EXPECT_NEAR(b.medianArrivalDelayMilliseconds, 14.5, 1e-9);
    EXPECT_NEAR(b.relativeArrivalMilliseconds, 4, 1e-9);
    EXPECT_NEAR(b.recommendedAdditionalDelayMilliseconds, 0, 1e-9);
    EXPECT_NEAR(report.medianOutputSkewMilliseconds, 4, 1e-9);
    EXPECT_NEAR(report.worstRoundOutputSkewMilliseconds, 4, 1e-9);
    // The observations all weigh 1, so the spread sets the confidence: 1 ms gives 0.8 and, in the
    // tier test, 2 ms gives 0.6, a loss of 0.2 per millisecond.
    EXPECT_NEAR(report.confidence, 0.8, 1e-9);
    EXPECT_EQ(report.qualityTier, Tier::highQuality);
    EXPECT_TRUE(report.meetsMVP());
    EXPECT_EQ(report.sessionID, kSession);
    EXPECT_EQ(report.referenceDeviceID, kMicrophone);
    EXPECT_EQ(report.placementRevision, kRevision);
    EXPECT_EQ(report.roundCount, 3);

    // Summaries follow the expected speakers, not the observations.
    auto reversed = rounds({{10, 14}, {10.5, 14.5}, {11, 15}});
    std::reverse(reversed.begin(), reversed.end());
    const std::vector<DeviceID> ba{kB, kA};
    const auto swapped = AcousticOutputSkewAnalyzer::analyze(ba, reversed);
    EXPECT_EQ(swapped.speakerSummaries[0].speakerDeviceID, kB);
    EXPECT_NEAR(swapped.speakerSummaries[0].medianArrivalDelayMilliseconds, 14.5, 1e-9);

    // Four rounds: the mean of the two middle delays.
    const auto even = AcousticOutputSkewAnalyzer::analyze(
        kTwo, rounds({{10, 20}, {10.2, 20}, {10.4, 20}, {10.6, 20}}));
    EXPECT_NEAR(even.speakerSummaries[0].medianArrivalDelayMilliseconds, 10.3, 1e-9);
}

TEST(AcousticOutputSkewAnalyzer, TiersFollowSkewSpreadOnsetAndConfidence) {
    struct Row {
        const char* what;
        std::vector<std::vector<double>> delays;
        double onset;
        Tier expected;
    };
    // Skews of exactly 5, 10 and 20 ms still belong to the better tier. In the row with one round
    // of 7 ms the medians are 10 and 15, but the last round runs from 9 to 16, so the tier falls
    // to recommended. An onset of 3.5 ms weighs 1 − 3.5 ÷ 20 = 0.825, above the 0.75 needed, so
    // the onset limit is a rule of its own.
    const Row rows[] = {
        {"skew 5 ms", {{10, 15}, {10, 15}, {10, 15}}, 0, Tier::highQuality},
        {"skew 10 ms", {{10, 20}, {10, 20}, {10, 20}}, 0, Tier::recommended},
        {"skew 20 ms", {{10, 30}, {10, 30}, {10, 30}}, 0, Tier::mvp},
        {"skew 20.1 ms", {{10, 30.1}, {10, 30.1}, {10, 30.1}}, 0, Tier::exceedsMVP},
        // The worst round counts as much as the medians.
        {"medians 5 ms apart, one round 7 ms", {{10, 15}, {10, 15}, {9, 16}}, 0, Tier::recommended},
        {"spread of 2 ms", {{10, 14}, {11, 15}, {12, 16}}, 0, Tier::insufficientEvidence},
        {"two rounds", {{10, 14}, {10, 14}}, 0, Tier::insufficientEvidence},
        {"onset 3.5 ms", {{10, 14}, {10, 14}, {10, 14}}, 3.5, Tier::insufficientEvidence},
        {"onset 3 ms", {{10, 14}, {10, 14}, {10, 14}}, 3, Tier::highQuality},
    };
    for (const auto& row : rows) {
        auto observations = rounds(row.delays);
        for (auto& o : observations) o.onsetUncertaintyMilliseconds = row.onset;
        const auto report = AcousticOutputSkewAnalyzer::analyze(kTwo, observations);
        EXPECT_EQ(report.qualityTier, row.expected) << row.what;
        EXPECT_EQ(report.meetsMVP(),
                  row.expected != Tier::insufficientEvidence && row.expected != Tier::exceedsMVP)
            << row.what;
    }
    // The spread of 2 ms: a spread factor of 0.6 is the confidence.
    EXPECT_NEAR(AcousticOutputSkewAnalyzer::analyze(kTwo, rounds({{10, 14}, {11, 15}, {12, 16}}))
                    .confidence,
                0.6, 1e-9);
    // A confidence of exactly 0.75 qualifies: the weight of every
    // observation at clock confidence 0.75.
    auto observations = rounds({{10, 14}, {10, 14}, {10, 14}});
    for (auto& o : observations) o.clockConfidence = 0.75;
    const auto edge = AcousticOutputSkewAnalyzer::analyze(kTwo, observations);
    EXPECT_EQ(edge.confidence, 0.75);
    EXPECT_EQ(edge.qualityTier, Tier::highQuality);
}

TEST(AcousticOutputSkewAnalyzer, RefusesWithTheFirstFailingRule) {
    // Indexes 0 and 1 are speakers A and B of the first round, 2 and 3 the same speakers of the
    // second. The edits below rely on this order.
    const auto good = rounds({{10, 14}, {10, 14}});
    auto changed = [&](auto change) {
        auto list = good;
        change(list);
        return list;
    };
    struct Row {
        const char* what;
        std::vector<DeviceID> speakers;
        std::vector<Observation> observations;
        std::string expected;
    };
    std::vector<Observation> thirteen;
    for (int r = 0; r < 13; ++r) {
        // Each call makes one round with a new ID but the same target, so rounds are counted by
        // their IDs and not by distinct targets.
        const auto round = rounds({{10, 14}});
        thirteen.insert(thirteen.end(), round.begin(), round.end());
    }
    // Observations are judged in list order: entry 1 with a foreign session is reported ahead of
    // the malformed entry 2. Unlike record(), which has separate errors for them, analyze()
    // reports a stranger or a repeated speaker within a round as incompleteRound.
    const Row rows[] = {
        {"one speaker", {kA}, good, named(Case::invalidSpeakerCount)},
        {"a speaker twice", {kA, kA}, good, named(Case::duplicateSpeaker)},
        {"no observations", kTwo, {}, named(Case::incompleteRound)},
        {"a malformed observation after a mismatched one", kTwo,
         changed([](auto& l) { l[1].sessionID = Uuid::random(), l[2].signalToNoiseRatioDB = 1; }),
         named(Case::mismatchedBinding)},
        {"a repeated measurement", kTwo,
         changed([](auto& l) { l[3].measurementID = l[0].measurementID; }),
         named(Case::duplicateMeasurement)},
        {"thirteen rounds", kTwo, thirteen, named(Case::tooManyRounds)},
        {"a round short of a speaker", kTwo, changed([](auto& l) { l.pop_back(); }),
         named(Case::incompleteRound)},
        {"a round with an unexpected speaker", kTwo,
         changed([](auto& l) { l[3].speakerDeviceID = kC; }), named(Case::incompleteRound)},
        {"a round with a speaker twice", kTwo, changed([](auto& l) { l[3].speakerDeviceID = kA; }),
         named(Case::incompleteRound)},
        {"a round with two target times", kTwo, changed([](auto& l) {
             // Target and arrival move together, so the delay stays 14 ms and the observation
             // itself remains valid. What is left is a round with two targets.
             l[3].targetPresentationTimeNanoseconds += 1;
             l[3].detectedArrivalMasterTimeNanoseconds += 1;
         }),
         named(Case::mismatchedPresentationTime)},
        // Rounds are judged in the order they first appear.
        {"the first faulty round decides", kTwo, changed([](auto& l) {
             // The first round gets two targets and the second loses speaker B. Both are faults,
             // and the error is that of the round that appears first.
             l[1].targetPresentationTimeNanoseconds -= 1;
             l.pop_back();
         }),
         named(Case::mismatchedPresentationTime)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(thrownCase(
                      [&] { AcousticOutputSkewAnalyzer::analyze(row.speakers, row.observations); }),
                  row.expected)
            << row.what;
    }
}

TEST(AcousticOutputSkewReport, CodesItsFields) {
    const auto report =
        AcousticOutputSkewAnalyzer::analyze(kTwo, rounds({{10, 14}, {10, 14}, {10, 14}}));
    const auto json = json::encode(report);
    EXPECT_EQ(json.size(), 11u);
    EXPECT_EQ(json.at("qualityTier"), "highQuality");
    EXPECT_EQ(json.at("roundCount"), 3);
    EXPECT_EQ(json.at("speakerSummaries")[0].size(), 5u);
    EXPECT_EQ(json::decode<AcousticOutputSkewReport>(json), report);
    const auto observation = heard(Uuid::random(), kA, 3);
    const auto observationJson = json::encode(observation);
    EXPECT_EQ(observationJson.size(), 14u);
    // The single byte 7 in Base64: its bits 00000111 split into 000001 and 110000, which are B and
    // w, and two equals signs fill the group.
    EXPECT_EQ(observationJson.at("routeFingerprint"), "Bw==");
    EXPECT_EQ(json::decode<Observation>(observationJson), observation);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
