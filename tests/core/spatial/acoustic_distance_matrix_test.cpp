// The distance matrix of a multi-device ranging and the linear order it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "core/spatial/acoustic_distance_matrix_builder.hpp"
#include "core/spatial/acoustic_linear_order_solver.hpp"
#include "core/spatial/positioning_participants.hpp"
#include "core/spatial/spatial_pair_key.hpp"
#include "core/support/json_coding.hpp"
#include "tests/core/spatial/spatial_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace test;
using Case = SpatialPositioningErrorCase;
namespace Builder = AcousticDistanceMatrixBuilder;
namespace Order = AcousticLinearOrderSolver;

// The order matters: it decides which device becomes firstID and which secondID in the resulting
// pair.
const std::vector<DeviceID> kPair{kA, kB};

// Puts the kA to kB exchanges before the kB to kA ones. Tests below alter exchanges by index, so
// with two distances each way 0 and 1 are forward, 2 and 3 backward.
std::vector<BidirectionalAcousticExchange> twoWays(std::vector<double> forward,
                                                   std::vector<double> backward) {
    std::vector<BidirectionalAcousticExchange> exchanges;
    for (double d : forward) exchanges.push_back(exchangeAt(kA, kB, d));
    for (double d : backward) exchanges.push_back(exchangeAt(kB, kA, d));
    return exchanges;
}

TEST(AcousticDistanceMatrixBuilder, FusesBothDirectionsOfAPair) {
    struct Row {
        const char* what;
        std::vector<double> forward;
        std::vector<double> backward;
        double distance;
        double confidence;
    };
    // Each direction is reduced to one distance first, and the two are then averaged. Their gap
    // lowers the confidence: 0.40 against 0.50 uses up half the tolerance, leaving 0.5 × 0.9 =
    // 0.45. In the second row a quarter of the mean, 0.25375 m, exceeds the floor, and the
    // confidence is about 0.865.
    const Row rows[] = {
        // Tolerance is the 0.2 m floor: (1 − 0.1 ÷ 0.2) × 0.9.
        {"0.40 and 0.50 m", {0.39, 0.41}, {0.49, 0.51}, 0.45, 0.45},
        // Tolerance 0.25 × 1.015 m.
        {"1.01 and 1.02 m", {1.00, 1.02}, {1.01, 1.03}, 1.015, (1 - 0.01 / 0.25375) * 0.9},
    };
    for (const auto& row : rows) {
        const auto matrix = Builder::build(kSession, kPair, twoWays(row.forward, row.backward));
        // An assertion that ends the test, since the next line indexes the first pair.
        ASSERT_EQ(matrix.pairs.size(), 1u) << row.what;
        const auto& pair = matrix.pairs[0];
        EXPECT_EQ(pair.firstID, kA);
        EXPECT_EQ(pair.secondID, kB);
        EXPECT_NEAR(pair.distanceMeters, row.distance, 1e-12) << row.what;
        EXPECT_NEAR(pair.confidence, row.confidence, 1e-9) << row.what;
        // The count covers both directions, two exchanges each.
        EXPECT_EQ(pair.sampleCount, 4) << row.what;
        // With a single pair, the confidence of the whole matrix is that pair's.
        EXPECT_EQ(matrix.confidence, pair.confidence) << row.what;
        EXPECT_EQ(matrix.participantIDs, kPair);
    }
}

TEST(AcousticDistanceMatrixBuilder, DropsAnOutlierByTheMedianAbsoluteDeviation) {
    std::vector<AcousticRangeEstimate> estimates;
    // The deviations from 1.015 are 0.015, 0.005, 0.005 and 1.485, with median 0.01. The three
    // close values lie well inside 0.04 and average 1.01.
    for (double d : {1.00, 1.01, 1.02, 2.50}) {
        estimates.push_back({kSession, Uuid::random(), kA, kB, d, 0.8, 0});
    }
    // Median 1.015, MAD 0.01, threshold the 0.04 floor: 2.50 goes.
    const auto [distance, confidence] = Builder::aggregate(estimates);
    EXPECT_NEAR(distance, 1.01, 1e-12);
    // The confidence shrinks with the share of estimates kept: three of four, so 0.8 becomes 0.6.
    EXPECT_NEAR(confidence, 0.8 * 3 / 4, 1e-12);
    // A confidence at or below 0.001 still weighs 0.001.
    estimates = {{kSession, Uuid::random(), kA, kB, 1.0, 0},
                 {kSession, Uuid::random(), kA, kB, 1.02, 0}};
    // The floor gives both estimates the same positive weight and thus their plain mean. With
    // weights of 0 the weighted mean would divide by 0. The floor is for weighing alone, as the
    // returned confidence is still 0.
    EXPECT_NEAR(Builder::aggregate(estimates).first, 1.01, 1e-12);
    EXPECT_EQ(Builder::aggregate(estimates).second, 0);
}

TEST(AcousticDistanceMatrixBuilder, RefusesWithTheFirstFailingRule) {
    // A valid set that the following copies each spoil in one place, so the reported case can be
    // traced to that change.
    const auto good = twoWays({1.0, 1.0}, {1.0, 1.0});
    const std::vector<DeviceID> three{kA, kB, kC};
    struct Row {
        const char* what;
        Uuid session;
        std::vector<DeviceID> participants;
        std::vector<BidirectionalAcousticExchange> exchanges;
        Case expected;
    };
    auto withZeroChallenge = good;
    withZeroChallenge[1].challengeID = Uuid{};
    auto otherSession = good;
    otherSession[2].sessionID = Uuid::random();
    auto stranger = good;
    stranger[0].responderID = kD;
    auto repeated = good;
    // The repeated challenge sits in the opposite direction from its twin, which shows that
    // challenges must differ across the whole set and not just within a direction.
    repeated[3].challengeID = repeated[0].challengeID;
    auto tooFar = good;
    tooFar[0] = exchangeAt(kA, kB, 25);
    auto bluetooth = good;
    bluetooth[1].responderLatency.route = AcousticAudioRouteKind::bluetooth;
    // These copies also repeat a challenge and lack the backward direction. The expected case
    // therefore depends on the count being checked before either of those rules.
    const std::vector<BidirectionalAcousticExchange> many(129, good[0]);
    // Several rows break more than one rule and fix the precedence. With the sole participant kA,
    // the exchanges also name an outsider, yet the participant count is reported. In the last row
    // the mean is 1.15 m and the tolerance 0.2875 m, so a gap of 0.3 m is just too wide. One
    // estimate in a direction is too few, while two are enough.
    const Row rows[] = {
        {"zero session", Uuid{}, kPair, good, Case::invalidSessionID},
        {"one participant", kSession, {kA}, good, Case::invalidParticipantCount},
        {"five participants",
         kSession,
         {kA, kB, kC, kD, DeviceID::random()},
         good,
         Case::invalidParticipantCount},
        {"a participant twice", kSession, {kA, kB, kA}, good, Case::duplicateParticipant},
        {"a zero participant", kSession, {kA, DeviceID{}}, good, Case::unknownParticipant},
        // Counted before any exchange is looked at.
        {"129 exchanges", kSession, kPair, many, Case::tooManyExchanges},
        {"an exchange fails its own check", kSession, kPair, withZeroChallenge,
         Case::invalidChallengeID},
        {"an exchange of another session", kSession, kPair, otherSession, Case::invalidSessionID},
        {"a responder that is no participant", kSession, kPair, stranger, Case::unknownParticipant},
        {"a challenge twice", kSession, kPair, repeated, Case::duplicateChallenge},
        {"a distance beyond 20 m", kSession, kPair, tooFar, Case::invalidTiming},
        {"a route that is not built in", kSession, kPair, bluetooth, Case::unsupportedAudioRoute},
        {"a pair never measured", kSession, three, good, Case::incompleteDistanceMatrix},
        {"one estimate one way", kSession, kPair, twoWays({1.0}, {1.0, 1.0}),
         Case::missingBidirectionalSamples},
        {"directions 1.0 and 1.3 m apart", kSession, kPair, twoWays({1.0, 1.0}, {1.3, 1.3}),
         Case::inconsistentBidirectionalRange},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(
            thrownCase([&] { (void)Builder::build(row.session, row.participants, row.exchanges); }),
            named(row.expected))
            << row.what;
    }
}

TEST(AcousticDistanceMatrixBuilder, ListsPairsInParticipantOrderWhateverTheExchangeOrder) {
    // Deliberately not in ascending order, so a builder that sorted the devices by ID would list
    // the pairs differently and fail.
    const std::vector<DeviceID> devices{kC, kA, kD, kB};
    auto exchanges =
        exchangesFor(devices, [](auto i, auto j) { return 0.5 + 0.5 * (double)(j - i); });
    const auto reference = Builder::build(kSession, devices, exchanges);
    // Four devices form 4 × 3 / 2 = 6 pairs. The loops below rely on that number.
    ASSERT_EQ(reference.pairs.size(), 6u);
    const std::pair<std::size_t, std::size_t> order[] = {{0, 1}, {0, 2}, {0, 3},
                                                         {1, 2}, {1, 3}, {2, 3}};
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(reference.pairs[k].firstID, devices[order[k].first]);
        EXPECT_EQ(reference.pairs[k].secondID, devices[order[k].second]);
    }
    // A fixed seed repeats the same sequence of shuffles from run to run with a given standard
    // library.
    std::mt19937_64 random(41);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(exchanges.begin(), exchanges.end(), random);
        const auto shuffled = Builder::build(kSession, devices, exchanges);
        ASSERT_EQ(shuffled.pairs.size(), reference.pairs.size());
        for (std::size_t k = 0; k < 6; ++k) {
            // Near instead of equal, because adding the same estimates in another order can round
            // differently.
            EXPECT_NEAR(shuffled.pairs[k].distanceMeters, reference.pairs[k].distanceMeters, 1e-12);
            EXPECT_NEAR(shuffled.pairs[k].confidence, reference.pairs[k].confidence, 1e-12);
        }
    }
}

TEST(AcousticDistanceMatrix, FindsAPairEitherWayAndCodesItsFields) {
    // The distances are sums of indices, 1, 2 and 3 m for the three pairs, so a lookup that
    // returned the wrong pair would show. kB and kC have indices 1 and 2, hence 3.
    const auto matrix = matrixOf({kA, kB, kC}, [](auto i, auto j) { return (double)(i + j); });
    ASSERT_TRUE(matrix.pair(kC, kB).has_value());
    EXPECT_EQ(matrix.pair(kC, kB)->distanceMeters, 3);
    EXPECT_TRUE(matrix.pair(kB, kC)->contains(kC));
    // A pair with a device outside the matrix gives an empty result and does not throw.
    EXPECT_FALSE(matrix.pair(kA, kD).has_value());
    const auto json = json::encode(matrix);
    // The first 14 characters pin sessionID as the leading key with a string value. Comparing
    // parsed JSON would not reveal a change in key order.
    EXPECT_EQ(json.dump().substr(0, 14), R"({"sessionID":")");
    // The five fields are the two IDs, the distance, the confidence and the sample count. The
    // count guards against a field being added or dropped unnoticed.
    EXPECT_EQ(json["pairs"][0].size(), 5u);
    EXPECT_EQ(json["pairs"][0]["sampleCount"], 4);
    EXPECT_EQ(json::decode<AcousticDistanceMatrix>(json), matrix);
}

TEST(AcousticLinearOrderSolver, FindsTheOrderOfDevicesOnALine) {
    // B stands between C and A: 0, 1 and 2 m.
    const std::vector<DeviceID> devices{kC, kB, kA};
    const double places[] = {0, 1, 2};
    // The distances are 1 m between neighbours and 2 m between kC and kA, which a line meets
    // exactly. That is why the fit error can be compared with 0.
    const auto solution = Order::solve(
        matrixOf(devices, [&](auto i, auto j) { return std::fabs(places[i] - places[j]); }));
    // Of the two orientations, the one that starts with the smaller UUID.
    EXPECT_EQ(solution.primaryOrder, (std::vector<DeviceID>{kA, kB, kC}));
    // Distances cannot tell left from right, so the reverse order fits equally well and is
    // returned alongside.
    EXPECT_EQ(solution.mirroredOrder, (std::vector<DeviceID>{kC, kB, kA}));
    EXPECT_EQ(solution.normalizedFitError, 0);
    EXPECT_EQ(solution.confidence, 0.9);

    // Two devices fit a line at whatever distance they stand, so there is no rival order and the
    // error is 0. The matrix confidence of 0.4 comes through unreduced.
    const auto two = Order::solve(matrixOf(
        {kB, kA}, [](auto, auto) { return 2.0; }, 0.4));
    EXPECT_EQ(two.primaryOrder, (std::vector<DeviceID>{kA, kB}));
    EXPECT_EQ(two.normalizedFitError, 0);
    EXPECT_EQ(two.confidence, 0.4);
}

TEST(AcousticLinearOrderSolver, EnumeratesOneOfEachMirrorPair) {
    EXPECT_EQ(Order::permutations({kA}).size(), 1u);
    // The orders come lexicographically, with the last places changing first. Entry 1 swaps the
    // final two devices, and entry 6 is the first to start with kB, after the 3! = 6 orders that
    // start with kA.
    const auto all = Order::permutations({kA, kB, kC, kD});
    ASSERT_EQ(all.size(), 24u);
    EXPECT_EQ(all[1], (std::vector<DeviceID>{kA, kB, kD, kC}));
    EXPECT_EQ(all[6], (std::vector<DeviceID>{kB, kA, kC, kD}));
    // An order and its reverse have their end devices exchanged, so exactly one of the two has the
    // smaller ID in front. That keeps 12 of 24, one from each mirror pair.
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(), [](const auto& o) { return o.front() < o.back(); }),
        12);
}

TEST(AcousticLinearOrderSolver, RefusesWhatFitsNoLineClearly) {
    // Puts the devices at 0, 1 and 2 m by index, a perfect line. The copies below would be
    // solvable but for the one field or pair that is changed.
    const auto line = [](auto i, auto j) { return std::fabs((double)i - (double)j) + 0.0; };
    auto zeroDistance = matrixOf({kA, kB, kC}, line);
    zeroDistance.pairs[1].distanceMeters = 0;
    auto missing = matrixOf({kA, kB, kC}, line);
    missing.pairs.pop_back();
    auto stranger = matrixOf({kA, kB, kC}, line);
    // The number of pairs is still three here, so counting them would not reveal the fault. The
    // solver has to find that no pair joins two of its participants.
    stranger.pairs[2].secondID = kD;
    auto infinite = matrixOf({kA, kB, kC}, line);
    infinite.pairs[0].distanceMeters = std::numeric_limits<double>::infinity();
    auto negativeConfidence = matrixOf({kA, kB}, line);
    negativeConfidence.confidence = -0.5;
    auto nanConfidence = matrixOf({kA, kB, kC}, line);
    nanConfidence.pairs[0].confidence = std::nan("");
    struct Row {
        const char* what;
        AcousticDistanceMatrix matrix;
        std::string expected;
    };
    // In the triangle the outer distance would have to be 2 + 2 = 4 m, and the three possible
    // orders miss it equally, so none wins. In the second row even the best order has 1 + 1 m
    // against 5 m. Unusable data is reported as an incomplete matrix, apart from the pair
    // confidence, which affects weighting and does not stop the solver.
    const Row rows[] = {
        {"an equilateral triangle", matrixOf({kA, kB, kC}, [](auto, auto) { return 2.0; }),
         named(Case::ambiguousTopology)},
        // Three devices 1, 1 and 5 m apart fit no line within 0.3.
        {"no line fits",
         matrixOf({kA, kB, kC}, [](auto i, auto j) { return i == 0 && j == 2 ? 5.0 : 1.0; }),
         named(Case::ambiguousTopology)},
        {"a zero distance", zeroDistance, named(Case::incompleteDistanceMatrix)},
        {"a pair missing", missing, named(Case::incompleteDistanceMatrix)},
        {"a pair of a stranger", stranger, named(Case::incompleteDistanceMatrix)},
        {"an infinite distance", infinite, named(Case::incompleteDistanceMatrix)},
        {"a table confidence below 0", negativeConfidence, named(Case::incompleteDistanceMatrix)},
        // A pair confidence that is not a number weighs the floor.
        {"a pair confidence that is not a number", nanConfidence, kPassed},
        {"a zero session",
         [&] {
             // The change is made on a copy inside a lambda called at once, so the row can be
             // written as a single expression.
             auto m = matrixOf({kA, kB}, line);
             m.sessionID = Uuid{};
             return m;
         }(),
         named(Case::invalidSessionID)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(thrownCase([&] { (void)Order::solve(row.matrix); }), row.expected) << row.what;
    }
}

// Three candidates whose fit errors lie 0.8e-12 apart while their device
// sequences run the other way: the precedence goes round in a circle.
TEST(AcousticLinearOrderSolver, RanksACircularPrecedenceTheSameFromEveryInputOrder) {
    using Candidate = Order::Candidate;
    // Errors 0.8e-12 apart count as equal and the device sequence decides, so x precedes y and y
    // precedes z. Between z and x the gap is 1.6e-12, which is enough for the smaller error to
    // decide, so z precedes x.
    const Candidate x{{kA, kB, kC}, 0.1 + 1.6e-12};
    const Candidate y{{kA, kC, kB}, 0.1 + 0.8e-12};
    const Candidate z{{kB, kA, kC}, 0.1};
    // These three checks establish the circle. Such a relation is no strict weak ordering, and
    // handing it to std::sort would be undefined behaviour, so the ranking has to get by without
    // that.
    ASSERT_TRUE(Order::candidatePrecedes(x, y));
    ASSERT_TRUE(Order::candidatePrecedes(y, z));
    ASSERT_TRUE(Order::candidatePrecedes(z, x));
    std::vector<Candidate> input{x, y, z};
    // Starting from the smallest arrangement lets std::next_permutation visit all six input orders
    // before it returns false. It must use the same comparison as this sort.
    std::sort(input.begin(), input.end(), [](auto& a, auto& b) { return a.order < b.order; });
    std::vector<std::vector<DeviceID>> first;
    do {
        const auto ranked = Order::rank(input);
        ASSERT_EQ(ranked.size(), 3u);
        std::vector<std::vector<DeviceID>> orders;
        for (const auto& c : ranked) orders.push_back(c.order);
        // The first input order supplies the reference that the later rounds are compared with.
        if (first.empty()) first = orders;
        EXPECT_EQ(orders, first);
    } while (std::next_permutation(input.begin(), input.end(),
                                   [](auto& a, auto& b) { return a.order < b.order; }));
    // x leads although its error is the largest of the three: the differences are tiny and it has
    // the smallest device sequence.
    EXPECT_EQ(first.front(), x.order);
}

// The same in the solver: three devices at nearly equal distances, in every
// participant order, give the same refusal and no sanitizer report.
TEST(AcousticLinearOrderSolver, NearlyEqualFitsGiveOneAnswerInEveryParticipantOrder) {
    // The list starts in ascending order, which the loop needs to reach all six arrangements.
    std::vector<DeviceID> devices{kA, kB, kC};
    do {
        // The same three lengths for the same pairs, whatever their places.
        const auto matrix = matrixOf(devices, [&](auto i, auto j) {
            // Looks lengths up by device and not by index, so a pair keeps its length when the
            // devices move. The key must be the same for both orders of a pair, since kB may stand
            // before or after kA.
            const auto key = SpatialPairKey::of(devices[i], devices[j]);
            if (key == SpatialPairKey::of(kA, kB)) return 2.0 + 1.6e-12;
            if (key == SpatialPairKey::of(kA, kC)) return 2.0 + 0.8e-12;
            return 2.0;
        });
        // The lengths differ by at most 1.6e-12 m, in effect an equilateral triangle, so no order
        // stands out and the refusal must not depend on the participant order.
        EXPECT_EQ(thrownCase([&] { (void)Order::solve(matrix); }), named(Case::ambiguousTopology));
    } while (std::next_permutation(devices.begin(), devices.end()));
}

TEST(PositioningParticipants, ChecksInOrder) {
    // Both the zero session and the single participant are wrong here; the session is reported
    // because it is checked first.
    EXPECT_EQ(
        thrownCase([] { validatePositioningParticipants(Uuid{}, std::vector<DeviceID>{kA}); }),
        named(Case::invalidSessionID));
    // Two zero IDs are both equal and invalid. The duplicate is reported, so that check comes
    // before the one for zero IDs.
    EXPECT_EQ(thrownCase([] {
                  validatePositioningParticipants(kSession,
                                                  std::vector<DeviceID>{DeviceID{}, DeviceID{}});
              }),
              named(Case::duplicateParticipant));
    // Two different devices in a valid session are enough to pass without an exception.
    EXPECT_EQ(thrownCase([] {
                  validatePositioningParticipants(kSession, std::vector<DeviceID>{kA, kB});
              }),
              kPassed);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
