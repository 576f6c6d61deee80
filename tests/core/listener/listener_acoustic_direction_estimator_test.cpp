// Two end microphones' arrivals: which one the listener is closer to.
#include "core/listener/listener_acoustic_direction_estimator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "core/support/json_coding.hpp"
#include "tests/core/listener/listener_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::kMicA;
using test::kMicB;
using test::named;
using test::thrownCase;
using Case = ListenerAcousticLocalizationErrorCase;
using Disposition = ListenerLocalizationDisposition;
namespace Estimator = ListenerAcousticDirectionEstimator;

// Both arrivals start from this one time, so whatever separates them is added by the helper or the
// test.
constexpr std::uint64_t kArrival = 9'000'000'000;

// The arrival at B that many metres of path after A's, both perfect.
std::vector<ListenerArrivalObservation> pathDifference(double meters,
                                                       double uncertaintyMilliseconds = 0) {
    auto a = test::heard(kMicA, kArrival);
    auto b = test::heard(kMicB, kArrival);
    // Full confidences on both sides leave the path difference and the clock uncertainty as what
    // the callers vary.
    for (auto* o : {&a, &b}) {
        o->onsetConfidence = 1;
        o->clockConfidence = 1;
        o->clockUncertaintyMilliseconds = uncertaintyMilliseconds;
    }
    // Whole nanoseconds carry the difference; the latency brings it to the
    // exact metres asked for.
    b.inputLatencyMilliseconds = 10 - meters / 343.2 * 1000;
    // The latency is taken off the arrival, so B's net lag is 10 ms minus its latency. For 1 m
    // that is 10 - 7.086 = 2.914 ms, which at 343.2 m/s is 1 m again. Above 3.432 m the latency
    // would turn negative; the tests ask for 2 m at most.
    b.arrivalMasterTimeNanoseconds += 10'000'000;
    return {a, b};
}

TEST(ListenerAcousticDirectionEstimator, QualityIsTheWeakestOfFourTerms) {
    auto observation = test::heard(kMicA);
    EXPECT_DOUBLE_EQ(Estimator::quality(observation), 0.8);
    observation.signalToNoiseRatioDB = 6;
    EXPECT_EQ(Estimator::quality(observation), 0);
    // Starts over from the default observation, so the zero below comes from the clock uncertainty
    // and not from the low signal-to-noise ratio above.
    observation = test::heard(kMicA);
    observation.clockUncertaintyMilliseconds = 2.5;
    EXPECT_EQ(Estimator::quality(observation), 0);
}

TEST(ListenerAcousticDirectionEstimator, NamesTheCloserMicrophoneBeyondTheFloor) {
    struct Row {
        const char* what;
        double meters;
        double uncertainty;
        std::optional<DeviceID> closer;
    };
    // A positive difference means A heard the sound first. The floor is 0.03 m, or the distance
    // sound covers in both clock uncertainties added together if that is more: 0.75 + 0.75 = 1.5
    // ms at 343.2 m/s is 0.5148 m.
    const Row rows[] = {
        {"0.029 m with exact clocks", 0.029, 0, std::nullopt},
        {"0.031 m, A first", 0.031, 0, kMicA},
        {"-0.031 m, B first", -0.031, 0, kMicB},
        {"1 m", 1, 0, kMicA},
        {"within the 0.5148 m floor", 0.5147, 0.75, std::nullopt},
        {"-0.5147 m within the floor", -0.5147, 0.75, std::nullopt},
        {"past the 0.5148 m floor", 0.516, 0.75, kMicA},
    };
    for (const auto& row : rows) {
        const auto estimate =
            Estimator::estimate(test::listenRequest(), pathDifference(row.meters, row.uncertainty));
        // Within the floor the hint still exists and carries the measured difference; only the
        // closer microphone is left empty.
        ASSERT_TRUE(estimate.directionHint) << row.what;
        EXPECT_EQ(estimate.disposition, Disposition::directionalHintOnly) << row.what;
        EXPECT_NEAR(estimate.directionHint->pathDifferenceMeters, row.meters, 1e-9) << row.what;
        EXPECT_EQ(estimate.directionHint->closerMicrophoneID, row.closer) << row.what;
    }
    // On the floor itself nothing is named: whichever side of 0.03 m and
    // 0.5148 m the arithmetic lands, the hint agrees with its own difference.
    for (const auto& [meters, uncertainty, floor] :
         {std::tuple{0.03, 0.0, 0.03}, std::tuple{0.5148, 0.75, 1.5 / 1000 * 343.2}}) {
        const auto hint =
            *Estimator::estimate(test::listenRequest(), pathDifference(meters, uncertainty))
                 .directionHint;
        EXPECT_EQ(hint.closerMicrophoneID.has_value(), std::fabs(hint.pathDifferenceMeters) > floor)
            << meters;
    }
}

TEST(ListenerAcousticDirectionEstimator, AtTheSufficiencyLimitsTheHintStillCounts) {
    // Quality 0.55 on both sides (onset confidence) and 0.75 + 0.75 ms.
    auto observations = pathDifference(2.0, 0.75);
    // Both limits are inclusive, so a pair standing exactly on them still names a microphone.
    for (auto& o : observations) o.onsetConfidence = 0.55;
    auto estimate = Estimator::estimate(test::listenRequest(), observations);
    EXPECT_EQ(estimate.disposition, Disposition::directionalHintOnly);
    EXPECT_EQ(estimate.confidence, 0.55);
    EXPECT_EQ(estimate.directionHint->closerMicrophoneID, kMicA);

    // One weak side is enough to lose sufficiency. The closer microphone is then withheld although
    // 2 m is far past the 0.5148 m floor, while the difference is still reported.
    observations[1].onsetConfidence = 0.5;
    estimate = Estimator::estimate(test::listenRequest(), observations);
    EXPECT_EQ(estimate.disposition, Disposition::insufficientConfidence);
    EXPECT_EQ(estimate.directionHint->closerMicrophoneID, std::nullopt);
    EXPECT_NEAR(estimate.directionHint->pathDifferenceMeters, 2.0, 1e-9);

    // Rebuilding the pair restores full confidence, so only the clocks fail here: 0.76 + 0.76 =
    // 1.52 ms is over the limit of 1.5 ms.
    observations = pathDifference(2.0, 0.76);
    estimate = Estimator::estimate(test::listenRequest(), observations);
    EXPECT_EQ(estimate.disposition, Disposition::insufficientConfidence);
}

TEST(ListenerAcousticDirectionEstimator, EitherOrderGivesTheSameEstimate) {
    // B is the closer one here, so the reference microphone checked below, A, is not simply the
    // closer of the two.
    auto observations = pathDifference(-1.25);
    const auto forward = Estimator::estimate(test::listenRequest(), observations);
    std::swap(observations[0], observations[1]);
    // Taken after the swap, to show that the estimator orders the pair without reordering the
    // caller's vector.
    const auto copy = observations;
    const auto backward = Estimator::estimate(test::listenRequest(), observations);
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(observations, copy);
    EXPECT_EQ(forward.participantIDs, (std::vector<DeviceID>{kMicA, kMicB}));
    EXPECT_EQ(forward.directionHint->referenceMicrophoneID, kMicA);
    EXPECT_FALSE(forward.position);
    EXPECT_FALSE(forward.automaticGeometryCompensationAllowed);
    EXPECT_FALSE(forward.roomLevelOrEqualizationAllowed);
    EXPECT_EQ(decodeJsonText<ListenerLocalizationEstimate>(encodeJsonText(forward)), forward);
    // An estimate without a position leaves the key out of the JSON altogether.
    EXPECT_FALSE(json::encode(forward).contains("position"));
}

TEST(ListenerAcousticDirectionEstimator, RefusesInTheOrderOfItsRules) {
    const auto clean = pathDifference(1);
    auto badRequest = test::listenRequest();
    badRequest.sessionID = Uuid::zero();
    auto brokenThree = clean;
    brokenThree.push_back(clean[0]);
    brokenThree[0].peakDBFS = 99;
    auto twice = clean;
    twice[1].microphoneID = kMicA;
    auto foreign = clean;
    foreign[1].challengeID = test::kListenSession;
    auto brokenAndForeign = clean;
    brokenAndForeign[0].challengeID = test::kListenSession;  // B sorts after A
    brokenAndForeign[1].peakDBFS = 99;
    // The 250 ms limit applies to the difference after latency. With zero latency the raw gap
    // counts in full, and exactly 250 ms passes. Another 1000 ns fails, and a latency of 0.001 ms,
    // the same 1000 ns, brings it back to the limit.
    auto at250 = clean;
    at250[1].arrivalMasterTimeNanoseconds = kArrival + 250'000'000;
    at250[1].inputLatencyMilliseconds = 0;
    auto past250 = at250;
    past250[1].arrivalMasterTimeNanoseconds += 1000;
    auto latencyBringsItBack = past250;
    latencyBringsItBack[1].inputLatencyMilliseconds = 0.001;

    struct Row {
        const char* what;
        ListenerLocalizationRequest request;
        std::vector<ListenerArrivalObservation> observations;
        std::string expected;
    };
    // Rows with two faults show which rule is checked first: the request before the count, the
    // count before the contents of the observations, and A's observation before B's.
    const Row rows[] = {
        {"bad request, one observation", badRequest, {clean[0]}, named(Case::invalidIdentifier)},
        {"one", test::listenRequest(), {clean[0]}, named(Case::invalidParticipantCount)},
        {"three, one broken", test::listenRequest(), brokenThree,
         named(Case::invalidParticipantCount)},
        {"another challenge", test::listenRequest(), foreign, named(Case::invalidIdentifier)},
        {"A foreign before B broken", test::listenRequest(), brokenAndForeign,
         named(Case::invalidIdentifier)},
        {"one microphone twice", test::listenRequest(), twice, named(Case::duplicateParticipant)},
        {"exactly 250 ms", test::listenRequest(), at250, test::kPassed},
        {"past 250 ms", test::listenRequest(), past250, named(Case::impossibleArrivalDifference)},
        {"latency brings it to 250 ms", test::listenRequest(), latencyBringsItBack, test::kPassed},
    };
    // A call that throws nothing yields kPassed, so successes and failures share one table of
    // strings.
    for (const auto& row : rows) {
        EXPECT_EQ(thrownCase([&] { Estimator::estimate(row.request, row.observations); }),
                  row.expected)
            << row.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
