// Placing the device at the listening position among the speakers.
#include "core/spatial/adaptive_listener_trilateration_solver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/support/json_coding.hpp"
#include "tests/core/spatial/spatial_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace test;
using Case = AdaptiveAcousticGeometryErrorCase;
using Disposition = ListenerTrilaterationDisposition;
namespace Solver = AdaptiveListenerTrilaterationSolver;

// Each test builds a speaker layout with known coordinates, hands the solver ranges to one
// listening device, and compares the returned candidates, disposition, residual and confidence, or
// the named error, with hand-computed values. The helpers for layouts, ranges and evidence share
// one session, one revision and one listener, so their outputs agree by default and a test has to
// break a single field to reach a single rule. Two ranges lead to intersecting circles and up to
// two candidates; three or more lead to a weighted fit with one. The later tests cover the
// mirrored frame, the confidence thresholds, the anchor weights and the JSON round trip.
const DeviceID kListener{*Uuid::parse("99999999-0000-4000-8000-000000000009")};
// Shared by the proposal, the ranges and the evidence. The solver refuses a range whose revision
// differs, so changing it in only one helper would turn the successful solves into errors.
constexpr std::uint64_t kRevision = 3;

// A proposal of the speakers at `points` (kA, kB, kC, kD in turn).
AcousticSpeakerGeometryProposal proposalOf(const std::vector<AcousticPoint2D>& points,
                                           double confidence = 0.9) {
    // Only four identifiers exist, so `points` may hold at most four entries; a fifth would index
    // past the array.
    const DeviceID devices[] = {kA, kB, kC, kD};
    AcousticSpeakerGeometryProposal proposal;
    proposal.sessionID = kSession;
    proposal.placementRevision = kRevision;
    proposal.baselineAnchorIDs = {kA, kB};
    for (std::size_t i = 0; i < points.size(); ++i) {
        proposal.primaryPositions.push_back({devices[i], points[i]});
        // The mirrored layout keeps the device order and negates y, so a speaker at (2, 3) also
        // appears at (2, -3). Distances between speakers are the same in both layouts, which is
        // why ranges alone cannot tell them apart.
        proposal.mirroredPositions.push_back({devices[i], {points[i].xMeters, -points[i].yMeters}});
    }
    proposal.dimensionality = AcousticGeometryDimensionality::planar;
    proposal.confidence = confidence;
    return proposal;
}

// Every call draws a new measurement identifier, so ranges placed in one list do not trip the rule
// against repeated measurements. The braces fill the fields by position, so reordering the struct
// would silently swap neighbours of the same type, such as metres and uncertainty.
AcousticRangeObservation rangeFrom(const DeviceID& speaker, double meters,
                                   double uncertainty = 0.05, double snr = 30) {
    return {kSession,
            Uuid::random(),
            speaker,
            kListener,
            meters,
            uncertainty,
            snr,
            1,
            1,
            AcousticAudioRouteKind::builtIn,
            AcousticAudioRouteKind::builtIn,
            Bytes{1},
            kRevision};
}

// Session and revision match the proposal, leaving handedness and confidence as the only things a
// test varies. The row that needs a wrong revision builds its evidence by hand.
AcousticRoomFrameAnchorEvidence evidence(AcousticGeometryHandedness handedness, double confidence) {
    return {kSession, kRevision, AcousticRoomFrameAnchorSource::camera, handedness, confidence};
}

// Points are compared by index, so the order of candidates is part of what is checked. The size
// assertion comes first because the loop indexes `actual` by the length of `expected`; on failure
// it leaves this helper only, and the calling test goes on.
void expectPoints(const std::vector<AcousticPoint2D>& actual,
                  const std::vector<AcousticPoint2D>& expected, double tolerance = 1e-9) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i].xMeters, expected[i].xMeters, tolerance) << i;
        EXPECT_NEAR(actual[i].yMeters, expected[i].yMeters, tolerance) << i;
    }
}

TEST(AdaptiveListenerTrilaterationSolver, TwoSpeakersGiveTheirCirclesIntersection) {
    const auto proposal = proposalOf({{0, 0}, {4, 0}});
    // Equal radii put the crossing midway between the speakers at x = 2, and y is ±sqrt(2.5² - 2²)
    // = ±1.5.
    const std::vector ranges{rangeFrom(kA, 2.5), rangeFrom(kB, 2.5)};
    // Evidence does not choose between two candidates.
    auto result = Solver::solve(proposal, kListener, ranges, std::nullopt,
                                evidence(AcousticGeometryHandedness::primary, 0.9));
    EXPECT_EQ(result.disposition, Disposition::requiresCandidateSelection);
    expectPoints(result.candidates, {{2, 1.5}, {2, -1.5}});
    // Each mirrored candidate is the candidate at the same index with y negated, so the two lists
    // hold the same points in opposite order.
    expectPoints(result.mirroredCandidates, {{2, -1.5}, {2, 1.5}});
    // Both circles pass exactly through either candidate, so no range is left unexplained.
    EXPECT_NEAR(result.residualMeters, 0, 1e-12);
    EXPECT_EQ(result.sessionID, kSession);
    EXPECT_EQ(result.referenceDeviceID, kListener);
    EXPECT_EQ(result.placementRevision, kRevision);

    // The region keeps the one in front.
    result = Solver::solve(proposal, kListener, ranges, ListenerSearchRegion2D{0, 4, 0, 3},
                           std::nullopt);
    // With one candidate left there is nothing to select, and the missing evidence becomes the
    // next obstacle. The region's bounds run min x, max x, min y, max y, so y from 0 to 3 drops
    // (2, -1.5).
    EXPECT_EQ(result.disposition, Disposition::requiresRoomFrameAnchor);
    expectPoints(result.candidates, {{2, 1.5}});
    // Raising the lower y bound to 2 excludes both 1.5 and -1.5. An empty set of candidates is
    // reported as an error, not as an empty result.
    EXPECT_EQ(thrownCase([&] {
                  Solver::solve(proposal, kListener, ranges, ListenerSearchRegion2D{0, 4, 2, 3},
                                std::nullopt);
              }),
              named(Case::listenerOutsideSearchRegion));

    // Tangent circles: one point.
    const std::vector tangent{rangeFrom(kA, 2), rangeFrom(kB, 2)};
    expectPoints(Solver::solve(proposal, kListener, tangent, std::nullopt, std::nullopt).candidates,
                 {{2, 0}});
}

TEST(AdaptiveListenerTrilaterationSolver, RefusesWithTheFirstFailingRule) {
    // A valid triangle from which the broken proposals are copied, each with one defect: a
    // repeated device, a coordinate that is not a number, or a null session.
    const auto three = proposalOf({{0, 0}, {4, 0}, {2, 3}});
    auto duplicated = three;
    duplicated.primaryPositions[2].deviceID = kA;
    auto unplaced = three;
    unplaced.primaryPositions[1].position.yMeters = std::numeric_limits<double>::quiet_NaN();
    auto zeroSession = three;
    zeroSession.sessionID = Uuid{};
    // These ranges nearly agree on one point, about (1.72, 1.02), which lies 2.00 m from the third
    // speaker. A refusal therefore comes from the row's own change and not from a poor fit.
    const auto good = [] {
        return std::vector{rangeFrom(kA, 2), rangeFrom(kB, 2.5), rangeFrom(kC, 2)};
    };
    struct Row {
        const char* what;
        AcousticSpeakerGeometryProposal proposal;
        std::vector<AcousticRangeObservation> ranges;
        std::optional<ListenerSearchRegion2D> region;
        std::optional<AcousticRoomFrameAnchorEvidence> anchor;
        // Kept as text because rows expect cases from two different error enums; `named` brings
        // both to a form comparable with what `thrownCase` returns.
        std::string expected;
    };
    // Applies one change to a new copy of the good ranges, so rows cannot affect each other.
    auto ranges = [&](auto change) {
        auto list = good();
        change(list);
        return list;
    };
    // Some rows break several rules at once to pin the order of checks. The first has a null
    // session and no ranges as well as a region 0.2 m wide, yet the region is reported. The
    // malformed observation sits on two coincident speakers, so observations must be checked
    // before geometry. In the last two rows the circles cannot meet: radii 1 + 1 fall short of 4
    // m, and radii 4 - 2 exceed the 1 m separation.
    const Row rows[] = {
        {"region too narrow before all else",
         zeroSession,
         {},
         ListenerSearchRegion2D{0, 0.2, 0, 3},
         std::nullopt,
         named(ListenerAcousticLocalizationErrorCase::invalidSearchRegion)},
        {"evidence of revision 0", three, good(), std::nullopt,
         AcousticRoomFrameAnchorEvidence{kSession, 0, AcousticRoomFrameAnchorSource::manual,
                                         AcousticGeometryHandedness::primary, 1},
         named(Case::invalidObservation)},
        {"evidence at 1.2", three, good(), std::nullopt,
         evidence(AcousticGeometryHandedness::primary, 1.2), named(Case::invalidObservation)},
        {"zero session", zeroSession, good(), std::nullopt, std::nullopt,
         named(Case::insufficientListenerAnchors)},
        {"one observation",
         three,
         {rangeFrom(kA, 2)},
         std::nullopt,
         std::nullopt,
         named(Case::insufficientListenerAnchors)},
        {"a device listed twice", duplicated, good(), std::nullopt, std::nullopt,
         named(Case::invalidObservation)},
        {"a speaker placed nowhere", unplaced, good(), std::nullopt, std::nullopt,
         named(Case::invalidObservation)},
        {"a malformed observation before bad geometry", proposalOf({{0, 0}, {0, 0}}),
         ranges([](auto& l) { l.resize(2), l[1].uncertaintyMeters = 0; }), std::nullopt,
         std::nullopt, named(Case::invalidObservation)},
        {"self-ranged", three, ranges([](auto& l) { l[0].destinationID = kA; }), std::nullopt,
         std::nullopt, named(Case::invalidIdentifier)},
        {"the same speaker twice", three, ranges([](auto& l) { l[2].sourceID = kA; }), std::nullopt,
         std::nullopt, named(Case::invalidObservation)},
        {"the same measurement twice", three,
         ranges([](auto& l) { l[1].measurementID = l[0].measurementID; }), std::nullopt,
         std::nullopt, named(Case::invalidObservation)},
        {"towards another device", three, ranges([](auto& l) { l[1].destinationID = kD; }),
         std::nullopt, std::nullopt, named(Case::invalidObservation)},
        {"of another session", three, ranges([](auto& l) { l[1].sessionID = Uuid::random(); }),
         std::nullopt, std::nullopt, named(Case::invalidObservation)},
        {"of another placement", three, ranges([](auto& l) { l[1].placementRevision = 4; }),
         std::nullopt, std::nullopt, named(Case::invalidObservation)},
        {"from an unplaced speaker", three, ranges([](auto& l) { l[2].sourceID = kD; }),
         std::nullopt, std::nullopt, named(Case::invalidObservation)},
        {"two speakers at one place",
         proposalOf({{1, 1}, {1, 1}}),
         {rangeFrom(kA, 2), rangeFrom(kB, 2)},
         std::nullopt,
         std::nullopt,
         named(Case::degenerateListenerGeometry)},
        {"three speakers on a line", proposalOf({{0, 0}, {2, 0}, {4, 0}}), good(), std::nullopt,
         std::nullopt, named(Case::degenerateListenerGeometry)},
        {"circles apart",
         proposalOf({{0, 0}, {4, 0}}),
         {rangeFrom(kA, 1, 0.01), rangeFrom(kB, 1, 0.01)},
         std::nullopt,
         std::nullopt,
         named(Case::inconsistentListenerRanges)},
        {"one circle inside the other",
         proposalOf({{0, 0}, {1, 0}}),
         {rangeFrom(kA, 4, 0.01), rangeFrom(kB, 2, 0.01)},
         std::nullopt,
         std::nullopt,
         named(Case::inconsistentListenerRanges)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(thrownCase([&] {
                      Solver::solve(row.proposal, kListener, row.ranges, row.region, row.anchor);
                  }),
                  row.expected)
            << row.what;
    }
}

// Speakers around a listener at (2, 1); each range off the truth by `error`.
std::vector<AcousticRangeObservation> aroundTheListener(const std::vector<double>& error,
                                                        const std::vector<double>& uncertainty) {
    // The true distances are sqrt(5) ≈ 2.236 to the first two speakers, 2 to the third and sqrt(8)
    // ≈ 2.828 to the fourth. These coordinates must stay equal to those the callers give to
    // `proposalOf`, or error-free ranges would no longer fit.
    const AcousticPoint2D truth{2, 1};
    const AcousticPoint2D speakers[] = {{0, 0}, {4, 0}, {2, 3}, {0, 3}};
    const DeviceID devices[] = {kA, kB, kC, kD};
    std::vector<AcousticRangeObservation> ranges;
    // The length of `error` decides how many speakers are heard: at most four, with an uncertainty
    // for each.
    for (std::size_t i = 0; i < error.size(); ++i) {
        ranges.push_back(
            rangeFrom(devices[i], truth.distance(speakers[i]) + error[i], uncertainty[i]));
    }
    return ranges;
}

TEST(AdaptiveListenerTrilaterationSolver, ThreeOrMoreSpeakersFitTheirRanges) {
    // Four speakers are placed but the first solves use ranges from three, so a placed speaker
    // without a range is acceptable.
    const auto proposal = proposalOf({{0, 0}, {4, 0}, {2, 3}, {0, 3}});
    auto result =
        Solver::solve(proposal, kListener, aroundTheListener({0, 0, 0}, {0.05, 0.05, 0.05}),
                      std::nullopt, evidence(AcousticGeometryHandedness::primary, 0.9));
    expectPoints(result.candidates, {{2, 1}}, 1e-6);
    expectPoints(result.mirroredCandidates, {{2, -1}}, 1e-6);
    EXPECT_LT(result.residualMeters, 1e-6);
    EXPECT_EQ(result.disposition, Disposition::readyForReview);

    // Inconsistent ranges leave a residual the tolerance judges: three times
    // the median uncertainty, at least 8 cm.
    const std::vector<double> skewed{0.3, 0.3, -0.3};
    const auto loose =
        Solver::solve(proposal, kListener, aroundTheListener(skewed, {0.05, 0.05, 0.05}),
                      std::nullopt, std::nullopt);
    // These bounds make the following checks meaningful. Above 0.08 the residual exceeds the
    // smallest tolerance, and below 0.15 it passes at 3 × 0.05.
    ASSERT_GT(loose.residualMeters, 0.08);
    ASSERT_LT(loose.residualMeters, 0.15);
    // Confidence falls linearly from 1 at no residual to 0 at the tolerance. A residual of 0.10
    // would give 1 - 0.10 / 0.15 ≈ 0.33. Past 0.08 the value stays under 0.47, so the proposal's
    // 0.9 is not the limit here.
    EXPECT_NEAR(loose.confidence, 1 - loose.residualMeters / 0.15, 1e-9);
    // Three times 0.02 is 0.06, which the floor lifts to 0.08; the same skewed errors leave more
    // than that.
    EXPECT_EQ(thrownCase([&] {
                  Solver::solve(proposal, kListener, aroundTheListener(skewed, {0.02, 0.02, 0.02}),
                                std::nullopt, std::nullopt);
              }),
              named(Case::inconsistentListenerRanges));
    // Four anchors: the third smallest of four uncertainties (0.06) sets the
    // tolerance; the lower middle (0.02) would refuse the same fit.
    const auto four = Solver::solve(
        proposal, kListener, aroundTheListener({0.3, 0.3, -0.3, 0}, {0.02, 0.02, 0.06, 0.06}),
        std::nullopt, std::nullopt);
    // The accepted residual lies between the two possible limits: 0.08 if the lower middle were
    // used, and 3 × 0.06 = 0.18 with the third smallest.
    EXPECT_GT(four.residualMeters, 0.08);
    EXPECT_LE(four.residualMeters, 0.18);
    // A fit outside the region is refused, never returned.
    EXPECT_EQ(thrownCase([&] {
                  // The exact fit has x = 2, just left of the region's lower bound of 2.5.
                  Solver::solve(proposal, kListener,
                                aroundTheListener({0, 0, 0}, {0.05, 0.05, 0.05}),
                                ListenerSearchRegion2D{2.5, 4, 0, 3}, std::nullopt);
              }),
              named(Case::listenerOutsideSearchRegion));
}

TEST(AdaptiveListenerTrilaterationSolver, MirroredEvidenceSolvesInTheMirroredFrame) {
    const auto proposal = proposalOf({{0, 0}, {4, 0}, {2, 3}});
    const auto ranges = aroundTheListener({0, 0, 0}, {0.05, 0.05, 0.05});
    // The third speaker moves to (2, -3), which is still 2 m from (2, -1), so the unchanged ranges
    // fit there without residual.
    const auto result = Solver::solve(proposal, kListener, ranges, std::nullopt,
                                      evidence(AcousticGeometryHandedness::mirrored, 0.9));
    // The ranges were taken at (2, 1) of the primary frame; in the mirrored
    // frame the speakers stand at negated y and the fit follows them.
    expectPoints(result.candidates, {{2, -1}}, 1e-6);
    // Mirroring a result already in the mirrored frame leads back to the primary one.
    expectPoints(result.mirroredCandidates, {{2, 1}}, 1e-6);
}

TEST(AdaptiveListenerTrilaterationSolver, DispositionWeighsTheSolveAndTheEvidence) {
    const auto ranges = aroundTheListener({0, 0, 0}, {0.05, 0.05, 0.05});
    struct Row {
        double proposalConfidence;
        std::optional<double> evidenceConfidence;
        Disposition expected;
    };
    // Both confidences have to reach 0.65, and the limit itself passes: 0.65 is ready while 0.64
    // and 0.6 are not. High evidence does not make up for a weak proposal, as the row with 0.64
    // and 1.0 shows. Without evidence the result asks for an anchor, even at 0.9.
    const Row rows[] = {
        {0.7, 0.9, Disposition::readyForReview},
        {0.7, 0.6, Disposition::insufficientConfidence},
        {0.7, 0.65, Disposition::readyForReview},
        {0.65, 1.0, Disposition::readyForReview},
        {0.64, 1.0, Disposition::insufficientConfidence},
        {0.9, std::nullopt, Disposition::requiresRoomFrameAnchor},
    };
    for (const auto& row : rows) {
        std::optional<AcousticRoomFrameAnchorEvidence> anchor;
        if (row.evidenceConfidence) {
            anchor = evidence(AcousticGeometryHandedness::primary, *row.evidenceConfidence);
        }
        const auto result =
            Solver::solve(proposalOf({{0, 0}, {4, 0}, {2, 3}}, row.proposalConfidence), kListener,
                          ranges, std::nullopt, anchor);
        EXPECT_EQ(result.disposition, row.expected)
            << row.proposalConfidence << " " << row.evidenceConfidence.value_or(-1);
        // The proposal's confidence is a ceiling, since a listener cannot be placed more surely
        // than the speakers it is measured from.
        EXPECT_LE(result.confidence, row.proposalConfidence);
    }
    // A range heard at 6 dB weighs nothing: the confidence is 0, though the
    // fit still counts it at the 0.01 floor.
    auto weak = ranges;
    // Only the third range is weakened and its distance remains exact, so the position should not
    // move while the confidence collapses.
    weak[2].signalToNoiseRatioDB = 6;
    const auto result =
        Solver::solve(proposalOf({{0, 0}, {4, 0}, {2, 3}}), kListener, weak, std::nullopt,
                      evidence(AcousticGeometryHandedness::primary, 1));
    EXPECT_EQ(result.confidence, 0);
    EXPECT_EQ(result.disposition, Disposition::insufficientConfidence);
    expectPoints(result.candidates, {{2, 1}}, 1e-6);
}

TEST(AdaptiveListenerTrilaterationSolver, WeighsAnchorsByRangeWeightOverSquaredUncertainty) {
    Solver::Anchor anchor{{0, 0}, rangeFrom(kA, 2, 0.01)};
    // Weight 0.975 ÷ 0.0001.
    EXPECT_NEAR(Solver::anchorWeight(anchor), 0.975 / 1e-4, 1e-6);
    // At 0 dB the range weight stops at 0.01 instead of reaching zero, giving 0.01 / 0.0001 = 100.
    anchor.observation.signalToNoiseRatioDB = 0;
    EXPECT_NEAR(Solver::anchorWeight(anchor), 0.01 / 1e-4, 1e-9);
    // Uncertainty is raised to at least 0.001 before squaring. The weight becomes 0.01 / 0.000001
    // = 10,000, where the raw 0.0001 would give 1,000,000 and let one anchor dominate the fit.
    anchor.observation.uncertaintyMeters = 0.0001;
    EXPECT_NEAR(Solver::anchorWeight(anchor), 0.01 / 1e-6, 1e-6);
    // With no anchors the total weight is zero, so the function has to return 0 rather than
    // divide.
    EXPECT_EQ(Solver::weightedResidual({1, 1}, {}), 0);
}

TEST(ListenerPositionProposal, CodesItsFields) {
    // The ambiguous two-speaker case fills both candidate lists with two points, so the round trip
    // covers lists longer than one.
    const auto result = Solver::solve(proposalOf({{0, 0}, {4, 0}}), kListener,
                                      std::vector{rangeFrom(kA, 2.5), rangeFrom(kB, 2.5)},
                                      std::nullopt, std::nullopt);
    const auto json = json::encode(result);
    EXPECT_EQ(json.at("disposition"), "requiresCandidateSelection");
    EXPECT_EQ(json.at("candidates").size(), 2u);
    // Equality over the whole value catches a field that is written but not read back, or the
    // reverse.
    EXPECT_EQ(json::decode<ListenerPositionProposal>(json), result);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
