// Choosing the real left-to-right orientation of an acoustic order.
#include "core/spatial/spatial_evidence_fusion.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/support/json_coding.hpp"
#include "tests/core/spatial/spatial_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace test;
using Case = SpatialPositioningErrorCase;
using Disposition = SpatialFusionDisposition;
using Source = SpatialEvidenceSource;
namespace Fusion = SpatialEvidenceFusion;

// These two lists are one line of devices read from either end. Distances alone fit both equally
// well, so directional evidence or a manual anchor has to pick one.
const std::vector<DeviceID> kP{kA, kB, kC};
const std::vector<DeviceID> kM{kC, kB, kA};

// Passes kP as the order and kM as its mirror, so a result that stays at kP without support has
// simply kept the order it was given. The default 0.8 is trusted, while the table below expects
// 0.61 to be refused.
AcousticOrderSolution solution(double confidence = 0.8) {
    return {kP, kM, 0.01, confidence};
}

SpatialDirectionalEvidence camera(DeviceID from, DeviceID to, DisplayEdge edge, double confidence) {
    return {Source::camera, from, to, edge, confidence};
}

TEST(SpatialEvidenceFusion, EvidenceChoosesTheOrientation) {
    struct Row {
        const char* what;
        std::vector<SpatialDirectionalEvidence> evidence;
        std::optional<ManualSpatialAnchor> anchor;
        double acoustic;
        Disposition disposition;
        std::vector<DeviceID> ordered;
        // With supporting evidence this is the geometric mean of the acoustic and the supporting
        // confidence: √(0.8 · 0.9) ≈ 0.849. Without support it is the acoustic value, cut to 1.
        // Contrary evidence does not lower it, so the conflict rows still expect 0.8.
        double confidence;
        // Compared in order. A source appears once however many pieces it gave, as the two camera
        // pieces show, and is listed even when its evidence was too weak or lost.
        std::vector<Source> sources;
    };
    const auto right = camera(kA, kB, DisplayEdge::right, 0.9);
    const ManualSpatialAnchor cRightOfA{kA, kC, DisplayEdge::right};
    // Without an anchor, 0.9 right against 0.9 left cancels out and conflicts, and a lone 0.6 is
    // too weak to decide. With an anchor, contrary evidence of 0.9 conflicts and 0.8 is
    // overridden, but one supporting piece at 0.9 lets even a contrary 0.95 pass. The 0.61 row has
    // kD, which is outside the order, in its anchor and still expects neither an error nor a
    // manualAnchor source: a distrusted order ends the fusion before the anchor is looked at.
    const Row rows[] = {
        {"B right of A",
         {right},
         std::nullopt,
         0.8,
         Disposition::readyForReview,
         kP,
         std::sqrt(0.8 * 0.9),
         {Source::acoustic, Source::camera}},
        {"B left of A",
         {camera(kA, kB, DisplayEdge::left, 0.9)},
         std::nullopt,
         0.8,
         Disposition::readyForReview,
         kM,
         std::sqrt(0.8 * 0.9),
         {Source::acoustic, Source::camera}},
        {"B above A counts as left",
         {camera(kA, kB, DisplayEdge::above, 0.9)},
         std::nullopt,
         0.8,
         Disposition::readyForReview,
         kM,
         std::sqrt(0.8 * 0.9),
         {Source::acoustic, Source::camera}},
        {"two equal pieces that disagree",
         {right, camera(kA, kB, DisplayEdge::left, 0.9)},
         std::nullopt,
         0.8,
         Disposition::conflictingEvidence,
         kP,
         0.8,
         {Source::acoustic, Source::camera}},
        {"only weak evidence",
         {{Source::nearbyInteraction, kA, kB, DisplayEdge::right, 0.6}},
         std::nullopt,
         0.8,
         Disposition::requiresManualAnchor,
         kP,
         0.8,
         {Source::acoustic, Source::nearbyInteraction}},
        {"an untrusted acoustic order",
         {right},
         ManualSpatialAnchor{kD, kA, DisplayEdge::left},
         0.61,
         Disposition::insufficientConfidence,
         kP,
         0.61,
         {Source::acoustic, Source::camera}},
        {"a confidence above 1 is capped",
         {},
         std::nullopt,
         1.4,
         Disposition::requiresManualAnchor,
         kP,
         1,
         {Source::acoustic}},
        {"the anchor picks P; strong contrary at 0.9",
         {camera(kA, kB, DisplayEdge::left, 0.9)},
         cRightOfA,
         0.8,
         Disposition::conflictingEvidence,
         kP,
         0.8,
         {Source::acoustic, Source::camera, Source::manualAnchor}},
        {"the anchor overrides contrary at 0.8",
         {camera(kA, kB, DisplayEdge::left, 0.8)},
         cRightOfA,
         0.8,
         Disposition::readyForReview,
         kP,
         0.8,
         {Source::acoustic, Source::camera, Source::manualAnchor}},
        {"the anchor with support",
         {right, camera(kA, kB, DisplayEdge::left, 0.95)},
         cRightOfA,
         0.8,
         Disposition::readyForReview,
         kP,
         std::sqrt(0.8 * 0.9),
         {Source::acoustic, Source::camera, Source::manualAnchor}},
        {"the anchor picks M",
         {},
         ManualSpatialAnchor{kA, kC, DisplayEdge::above},
         0.7,
         Disposition::readyForReview,
         kM,
         0.7,
         {Source::acoustic, Source::manualAnchor}},
    };
    for (const auto& row : rows) {
        const auto result = Fusion::fuse(solution(row.acoustic), row.evidence, row.anchor);
        EXPECT_EQ(result.disposition, row.disposition) << row.what;
        EXPECT_EQ(result.orderedDisplayIDs, row.ordered) << row.what;
        EXPECT_EQ(result.mirroredDisplayIDs, (row.ordered == kP ? kM : kP)) << row.what;
        EXPECT_NEAR(result.confidence, row.confidence, 1e-12) << row.what;
        EXPECT_EQ(result.sources, row.sources) << row.what;
    }
}

// Malformed input has to throw instead of yielding a disposition. A, B, A reads the same
// backwards, so the first row passes the mirror rule and fails on the repeated device. An empty
// order is not refused for being empty but because the evidence names displays it lacks.
TEST(SpatialEvidenceFusion, RefusesMalformedInputFirst) {
    struct Row {
        const char* what;
        AcousticOrderSolution solution;
        std::vector<SpatialDirectionalEvidence> evidence;
        std::optional<ManualSpatialAnchor> anchor;
        Case expected;
    };
    // The anchor rows use the trusted default instead of this, because a distrusted order returns
    // insufficientConfidence before its anchor is examined.
    const AcousticOrderSolution low = solution(0.61);
    const Row rows[] = {
        {"a device twice",
         {{kA, kB, kA}, {kA, kB, kA}, 0, 0.8},
         {},
         std::nullopt,
         Case::ambiguousTopology},
        {"a mirror that is not the reverse",
         {kP, kP, 0, 0.8},
         {},
         std::nullopt,
         Case::ambiguousTopology},
        // Evidence is judged even when the acoustic order is not trusted.
        {"acoustic evidence",
         low,
         {{Source::acoustic, kA, kB, DisplayEdge::right, 0.9}},
         std::nullopt,
         Case::invalidDirectionalEvidence},
        {"a display outside the order",
         low,
         {camera(kA, kD, DisplayEdge::right, 0.9)},
         std::nullopt,
         Case::invalidDirectionalEvidence},
        {"a display against itself",
         low,
         {camera(kA, kA, DisplayEdge::right, 0.9)},
         std::nullopt,
         Case::invalidDirectionalEvidence},
        {"a confidence of 1.5",
         low,
         {camera(kA, kB, DisplayEdge::right, 1.5)},
         std::nullopt,
         Case::invalidDirectionalEvidence},
        {"a confidence that is not a number",
         low,
         {camera(kA, kB, DisplayEdge::right, std::nan(""))},
         std::nullopt,
         Case::invalidDirectionalEvidence},
        {"an empty order with evidence",
         {{}, {}, 0, 0.8},
         {camera(kA, kB, DisplayEdge::right, 0.9)},
         std::nullopt,
         Case::invalidDirectionalEvidence},
        {"an anchor outside the order",
         solution(),
         {},
         ManualSpatialAnchor{kA, kD, DisplayEdge::right},
         Case::invalidManualAnchor},
        {"an anchor against itself",
         solution(),
         {},
         ManualSpatialAnchor{kB, kB, DisplayEdge::right},
         Case::invalidManualAnchor},
    };
    for (const auto& row : rows) {
        // When nothing is thrown, thrownCase answers "passed", so a missing refusal shows up as a
        // mismatch against the expected case name.
        EXPECT_EQ(thrownCase([&] { (void)Fusion::fuse(row.solution, row.evidence, row.anchor); }),
                  named(row.expected))
            << row.what;
    }
}

TEST(SpatialEvidenceFusion, SupportScoresWeighByConfidence) {
    // The score adds each confidence, positive where the piece agrees with the order and negative
    // where it does not, and divides by their total. B right of A agrees with kP and C left of B
    // does not, giving 0.6 / 1.2 = 0.5; the reverse order flips both signs.
    const std::vector<SpatialDirectionalEvidence> evidence{camera(kA, kB, DisplayEdge::right, 0.9),
                                                           camera(kB, kC, DisplayEdge::left, 0.3)};
    EXPECT_NEAR(Fusion::supportScore(evidence, kP), (0.9 - 0.3) / 1.2, 1e-12);
    EXPECT_NEAR(Fusion::supportScore(evidence, kM), (-0.9 + 0.3) / 1.2, 1e-12);
    // No evidence, or evidence that weighs nothing, has a total of 0. The score must then be 0 and
    // not the NaN of 0 / 0.
    EXPECT_EQ(Fusion::supportScore({}, kP), 0);
    EXPECT_EQ(Fusion::supportScore(std::vector{camera(kA, kB, DisplayEdge::right, 0)}, kP), 0);
    EXPECT_EQ(Fusion::fusedConfidence({}, 0.7), 0.7);
    // A display missing from the order just makes the relation false here; it is fuse that refuses
    // such evidence with an error.
    EXPECT_FALSE(Fusion::isConsistent(kA, kD, DisplayEdge::right, kP));
    EXPECT_TRUE(Fusion::isConsistent(kC, kA, DisplayEdge::above, kP));
}

TEST(SpatialEvidenceFusion, CodesItsValuesByFieldAndCaseName) {
    const auto result = Fusion::fuse(
        solution(), std::vector{camera(kA, kB, DisplayEdge::below, 0.9)}, std::nullopt);
    // The variable hides the namespace json only for plain uses of the name. Before `::` the
    // compiler considers namespaces and types, not variables, so json::decode below still reaches
    // the namespace.
    const auto json = json::encode(result);
    EXPECT_EQ(json["disposition"], "readyForReview");
    EXPECT_EQ(json["sources"], Json::parse(R"(["acoustic", "camera"])"));
    EXPECT_EQ(json::decode<SpatialFusionResult>(json), result);
    const auto piece = camera(kA, kB, DisplayEdge::below, 0.9);
    EXPECT_EQ(json::encode(piece)["edge"], "below");
    EXPECT_EQ(json::decode<SpatialDirectionalEvidence>(json::encode(piece)), piece);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
