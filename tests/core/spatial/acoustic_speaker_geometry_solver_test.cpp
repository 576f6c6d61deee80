// Speaker layouts in a plane from pairwise distances.
#include "core/spatial/acoustic_speaker_geometry_solver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/support/json_coding.hpp"
#include "tests/core/spatial/spatial_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace test;
using Case = AdaptiveAcousticGeometryErrorCase;
using Dimensionality = AcousticGeometryDimensionality;
namespace Solver = AcousticSpeakerGeometrySolver;

// A matrix of the true distances between `places`.
AcousticDistanceMatrix matrixAt(const std::vector<DeviceID>& devices,
                                const std::vector<AcousticPoint2D>& places,
                                double confidence = 0.9) {
    // matrixOf hands the lambda indexes into devices, so places must list one point per device in
    // the same order. The distances are exact up to rounding, which is why solutions can be held
    // to tolerances such as 1e-12.
    return matrixOf(
        devices, [&](auto i, auto j) { return places[i].distance(places[j]); }, confidence);
}

// The same layout: the sums behind the residual may run in another order,
// so only it and the confidence may differ in their last bits.
void expectSameLayout(const AcousticSpeakerGeometryProposal& a,
                      const AcousticSpeakerGeometryProposal& b) {
    EXPECT_EQ(a.baselineAnchorIDs, b.baselineAnchorIDs);
    EXPECT_EQ(a.primaryPositions, b.primaryPositions);
    EXPECT_EQ(a.mirroredPositions, b.mirroredPositions);
    EXPECT_EQ(a.dimensionality, b.dimensionality);
    EXPECT_NEAR(a.normalizedResidual, b.normalizedResidual, 1e-12);
    EXPECT_NEAR(a.confidence, b.confidence, 1e-12);
}

AcousticPoint2D positionOf(const std::vector<AcousticRelativePosition2D>& list,
                           const DeviceID& id) {
    for (const auto& entry : list) {
        if (entry.deviceID == id) return entry.position;
    }
    // Marks the test as failed but lets it go on. The origin returned here is a filler, and a
    // later check against (0, 0) that happens to pass does not undo the failure.
    ADD_FAILURE() << "no position";
    return {};
}

TEST(AcousticSpeakerGeometrySolver, TwoDevicesAreTheirBaseline) {
    // The IDs are passed as B, A and the baseline keeps that order: the first sits at the origin
    // and the second on the x axis, 3 m away. One distance says nothing about a plane, and the
    // confidence comes out at 0.45 instead of 0.8.
    const auto proposal = Solver::solve(matrixOf(
                                            {kB, kA}, [](auto, auto) { return 3.0; }, 0.8),
                                        7);
    EXPECT_EQ(proposal.dimensionality, Dimensionality::baselineOnly);
    EXPECT_EQ(proposal.baselineAnchorIDs, (std::vector<DeviceID>{kB, kA}));
    ASSERT_EQ(proposal.primaryPositions.size(), 2u);
    EXPECT_EQ(proposal.primaryPositions[0].deviceID, kB);
    EXPECT_EQ(proposal.primaryPositions[0].position, (AcousticPoint2D{0, 0}));
    EXPECT_EQ(proposal.primaryPositions[1].position, (AcousticPoint2D{3, 0}));
    EXPECT_EQ(proposal.normalizedResidual, 0);
    EXPECT_EQ(proposal.confidence, 0.45);
    EXPECT_EQ(proposal.placementRevision, 7u);
    EXPECT_EQ(proposal.sessionID, kSession);
}

TEST(AcousticSpeakerGeometrySolver, ThreeFourFiveTriangleOnItsLongestSide) {
    // A at (0, 0), B at (4, 0), C at (0, 3): the 5 m pair B–C is the baseline.
    const auto proposal = Solver::solve(matrixAt({kA, kB, kC}, {{0, 0}, {4, 0}, {0, 3}}), 1);
    EXPECT_EQ(proposal.baselineAnchorIDs, (std::vector<DeviceID>{kB, kC}));
    EXPECT_EQ(proposal.dimensionality, Dimensionality::planar);
    const auto a = positionOf(proposal.primaryPositions, kA);
    // A lies 4 m from B and 3 m from C: x = (25 + 16 − 9) ÷ 10, y = +2.4.
    EXPECT_NEAR(a.xMeters, 3.2, 1e-12);
    // The height follows from the distance to B: √(16 − 3.2²) = √5.76 = 2.4. Distances alone
    // cannot tell the side, so the positive root goes into the primary layout and the negative one
    // into the mirrored.
    EXPECT_NEAR(a.yMeters, 2.4, 1e-12);
    EXPECT_EQ(positionOf(proposal.primaryPositions, kC), (AcousticPoint2D{5, 0}));
    // Both lists run in the same device order. For the anchors y is 0, and comparing 0 with −0
    // succeeds because the two are equal in floating point.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(proposal.mirroredPositions[i].deviceID, proposal.primaryPositions[i].deviceID);
        EXPECT_EQ(proposal.mirroredPositions[i].position.yMeters,
                  -proposal.primaryPositions[i].position.yMeters);
    }
    EXPECT_NEAR(proposal.normalizedResidual, 0, 1e-12);
    // Spread 12 ÷ 25 gives a geometry factor of 1: the pairs' 0.9 decides.
    EXPECT_EQ(proposal.confidence, 0.9);
}

TEST(AcousticSpeakerGeometrySolver, ThreeDevicesOnALineAreLinear) {
    const auto proposal = Solver::solve(matrixAt({kA, kB, kC}, {{0, 0}, {1, 0}, {3, 0}}, 0.9), 1);
    EXPECT_EQ(proposal.dimensionality, Dimensionality::linear);
    EXPECT_EQ(proposal.baselineAnchorIDs, (std::vector<DeviceID>{kA, kC}));
    // B lies 1 m from A and 2 m from C: x = (9 + 1 − 4) ÷ 6 = 1, and √(1 − 1) leaves no height.
    EXPECT_EQ(positionOf(proposal.primaryPositions, kB), (AcousticPoint2D{1, 0}));
    EXPECT_EQ(proposal.confidence, 0.55);
}

TEST(AcousticSpeakerGeometrySolver, FourDevicesChooseTheSidesThatFit) {
    // C and D on opposite sides of A–B.
    const std::vector<AcousticPoint2D> places{{0, 0}, {5, 0}, {2, 1.5}, {3, -1.2}};
    const auto proposal = Solver::solve(matrixAt({kA, kB, kC, kD}, places), 1);
    EXPECT_EQ(proposal.baselineAnchorIDs, (std::vector<DeviceID>{kA, kB}));
    // The distances to A and B fix C and D up to the sign of y, and the C–D distance settles the
    // signs. On opposite sides it is √(1 + 2.7²) ≈ 2.88 m, on the same side √(1 + 0.3²) ≈ 1.04 m.
    const auto c = positionOf(proposal.primaryPositions, kC);
    const auto d = positionOf(proposal.primaryPositions, kD);
    EXPECT_NEAR(c.xMeters, 2, 1e-9);
    EXPECT_NEAR(c.yMeters, 1.5, 1e-9);
    EXPECT_NEAR(d.yMeters, -1.2, 1e-9);
    // The other side for D fits clearly worse.
    std::map<DeviceID, AcousticPoint2D> flipped{
        {kA, {0, 0}}, {kB, {5, 0}}, {kC, c}, {kD, {d.xMeters, 1.2}}};
    EXPECT_GT(Solver::residual(flipped, matrixAt({kA, kB, kC, kD}, places)), 0.015);

    // With D just off the baseline both sides fit alike.
    const std::vector<AcousticPoint2D> close{{0, 0}, {5, 0}, {2, 1.5}, {3, -0.02}};
    // C–D is now √(1 + 1.52²) ≈ 1.819 m, or 1.786 m with D on the other side. A difference of
    // about 3 cm is too small to choose by, and solve() throws rather than picking a side.
    EXPECT_EQ(thrownCase([&] {
                  (void)Solver::solve(matrixAt({kA, kB, kC, kD}, close), 1);
              }),
              named(Case::ambiguousSpeakerGeometry));
}

TEST(AcousticSpeakerGeometrySolver, RefusesMalformedAndImpossibleMatrices) {
    const std::vector<DeviceID> three{kA, kB, kC};
    const auto triangle = [] { return matrixAt({kA, kB, kC}, {{0, 0}, {4, 0}, {0, 3}}); };
    const auto edited = [&](auto edit) {
        auto m = triangle();
        edit(m);
        return m;
    };
    struct Row {
        const char* what;
        AcousticDistanceMatrix matrix;
        std::uint64_t revision;
        Case expected;
    };
    // Too few pairs are incomplete, while a wrong value, a stranger or a repeat is invalid. The
    // last row is well formed, but 1 + 1 < 3 fits no triangle, which has an error of its own.
    const Row rows[] = {
        {"a zero session", edited([](auto& m) { m.sessionID = Uuid{}; }), 1,
         Case::invalidDistanceMatrix},
        {"revision 0", triangle(), 0, Case::invalidDistanceMatrix},
        {"a confidence above 1", edited([](auto& m) { m.confidence = 1.5; }), 1,
         Case::invalidDistanceMatrix},
        {"a confidence that is not a number", edited([](auto& m) { m.confidence = std::nan(""); }),
         1, Case::invalidDistanceMatrix},
        {"five participants", edited([](auto& m) {
             m.participantIDs = {kA, kB, kC, kD, DeviceID::random()};
         }),
         1, Case::invalidDistanceMatrix},
        {"a participant twice", edited([](auto& m) {
             m.participantIDs = {kA, kB, kA};
         }),
         1, Case::invalidDistanceMatrix},
        {"a zero participant", edited([](auto& m) {
             m.participantIDs = {kA, kB, DeviceID{}};
         }),
         1, Case::invalidDistanceMatrix},
        {"two pairs of three", edited([](auto& m) { m.pairs.pop_back(); }), 1,
         Case::incompleteDistanceMatrix},
        {"a pair twice, reversed", edited([](auto& m) {
             // Replacing a pair keeps the number at three, so counting the pairs cannot catch it.
             // Swapping the ends shows that a pair and its reverse are taken as one.
             m.pairs[2] = m.pairs[0];
             std::swap(m.pairs[2].firstID, m.pairs[2].secondID);
         }),
         1, Case::invalidDistanceMatrix},
        {"a pair with no samples", edited([](auto& m) { m.pairs[1].sampleCount = 0; }), 1,
         Case::invalidDistanceMatrix},
        {"a pair of 25 m", edited([](auto& m) { m.pairs[1].distanceMeters = 25; }), 1,
         Case::invalidDistanceMatrix},
        {"a pair of a stranger", edited([](auto& m) { m.pairs[1].secondID = kD; }), 1,
         Case::invalidDistanceMatrix},
        {"a device against itself", edited([](auto& m) { m.pairs[1].secondID = kA; }), 1,
         Case::invalidDistanceMatrix},
        {"distances 1, 1 and 3",
         matrixOf(three, [](auto i, auto j) { return i == 0 && j == 2 ? 3.0 : 1.0; }), 1,
         Case::inconsistentSpeakerGeometry},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(thrownCase([&] { (void)Solver::solve(row.matrix, row.revision); }),
                  named(row.expected))
            << row.what;
    }
}

TEST(AcousticSpeakerGeometrySolver, EqualLengthsPickTheSmallerPairKey) {
    // A square: four sides of 2 m, both diagonals of √8 m; the diagonal A–C
    // has the smaller key.
    const std::vector<AcousticPoint2D> square{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    auto matrix = matrixAt({kA, kB, kC, kD}, square);
    const auto byKey = [](auto& a, auto& b) { return Solver::pairKey(a) < Solver::pairKey(b); };
    // std::next_permutation visits all orders only when it starts from the sorted sequence and is
    // given the same comparison. Six distinct keys then give 6! = 720 orders.
    std::sort(matrix.pairs.begin(), matrix.pairs.end(), byKey);
    const auto reference = Solver::solve(matrix, 1);
    EXPECT_EQ(reference.baselineAnchorIDs, (std::vector<DeviceID>{kA, kC}));
    // B and D lie √8 ÷ 2 = √2 m off the diagonal, on either side. The primary layout has D below
    // and so B above, while the square as written has them the other way round.
    EXPECT_NEAR(positionOf(reference.primaryPositions, kD).yMeters, -std::sqrt(2.0), 1e-12);
    int orders = 0;
    do {
        expectSameLayout(Solver::solve(matrix, 1), reference);
        ++orders;
    } while (std::next_permutation(matrix.pairs.begin(), matrix.pairs.end(), byKey));
    EXPECT_EQ(orders, 720);
}

// Three lengths 0.8e-12 m apart whose pair keys run against them: longer
// first beats the key for the outer two, the key decides between
// neighbours, and the precedence goes round in a circle. Every input order
// gives the same baseline and layout.
TEST(AcousticSpeakerGeometrySolver, ACircularPairPrecedenceGivesOneBaselineFromEveryInputOrder) {
    // A|B precedes A|C and A|C precedes B|C by key, being 0.8e-12 m apart, yet B|C precedes A|B by
    // length at 1.6e-12 m. std::sort needs a strict weak ordering, and this precedence is none.
    // The conditions name the smaller index first and count on matrixOf asking that way.
    auto matrix = matrixOf({kA, kB, kC}, [](auto i, auto j) {
        if (i == 0 && j == 1) return 3.0;            // A|B, the smallest key
        if (i == 0 && j == 2) return 3.0 + 0.8e-12;  // A|C
        return 3.0 + 1.6e-12;                        // B|C, the largest key
    });
    const auto byKey = [](auto& a, auto& b) { return Solver::pairKey(a) < Solver::pairKey(b); };
    std::sort(matrix.pairs.begin(), matrix.pairs.end(), byKey);
    std::optional<AcousticSpeakerGeometryProposal> first;
    int orders = 0;
    do {
        const auto ordered = Solver::orderedPairs(matrix.pairs);
        // The key is built from the two IDs, so the zeros and the 1 merely fill the remaining
        // fields. A|B must come out in front for all six orders, and it is also the baseline
        // checked below.
        EXPECT_EQ(Solver::pairKey(ordered.front()), Solver::pairKey({kA, kB, 0, 0, 1}));
        const auto proposal = Solver::solve(matrix, 1);
        if (!first) first = proposal;
        expectSameLayout(proposal, *first);
        ++orders;
    } while (std::next_permutation(matrix.pairs.begin(), matrix.pairs.end(), byKey));
    EXPECT_EQ(orders, 6);
    EXPECT_EQ(first->baselineAnchorIDs, (std::vector<DeviceID>{kA, kB}));
    EXPECT_EQ(first->dimensionality, Dimensionality::planar);
}

TEST(AcousticSpeakerGeometrySolver, KeysAreTextsOfUUIDsAndSignedCoordinates) {
    // The map sorts by device, so A leads although B is written first. Coordinates carry a sign
    // and eight decimals: −0.000000001 rounds to zero but keeps its minus, so its text differs
    // from that of +0.
    const std::map<DeviceID, AcousticPoint2D> layout{{kB, {0.5, -0.000000001}}, {kA, {-12.25, 0}}};
    EXPECT_EQ(Solver::positionsKey(layout),
              kA.rawValue.uuidString() + ":-12.25000000:+0.00000000|" + kB.rawValue.uuidString() +
                  ":+0.50000000:-0.00000000");
    // The ends are given as C, A and the key still reads A, then C, so a pair and its reverse
    // share one key.
    const AcousticPairDistance pair{kC, kA, 1, 1, 1};
    EXPECT_EQ(Solver::pairKey(pair), kA.rawValue.uuidString() + "|" + kC.rawValue.uuidString());
    // A coordinate no checked matrix produces still makes a whole key.
    EXPECT_GT(Solver::positionsKey({{kA, {1e300, 0}}}).size(), 300u);
    // Twice the triangle's area, 4 × 3 = 12, over the square of the length passed in, 5² = 25. Two
    // points span no area and give exactly 0.
    EXPECT_NEAR(Solver::planarSpread({{kA, {0, 0}}, {kB, {4, 0}}, {kC, {0, 3}}}, 5), 12.0 / 25,
                1e-12);
    EXPECT_EQ(Solver::planarSpread({{kA, {0, 0}}, {kB, {4, 0}}}, 4), 0);
}

TEST(AcousticSpeakerGeometryProposal, CodesItsFields) {
    const auto proposal = Solver::solve(matrixAt({kA, kB, kC}, {{0, 0}, {4, 0}, {0, 3}}), 9);
    const auto json = json::encode(proposal);
    EXPECT_EQ(json["dimensionality"], "planar");
    EXPECT_EQ(json["primaryPositions"][0]["position"].size(), 2u);
    EXPECT_EQ(json::decode<AcousticSpeakerGeometryProposal>(json), proposal);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
