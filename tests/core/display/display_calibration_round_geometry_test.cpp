/*
 * Checks how one picture becomes measurements, pairwise relationships and a left-to-right order.
 * Outlines made by box or turned go into observations, squareRound wraps them in a round, and
 * solver::roundGeometry works on the whole round, while observationMetric is tested alone on
 * single outlines. Lengths are in camera units, in which the image height is 1, so normalized x
 * has to be multiplied by the aspect ratio. The last test builds a geometry by hand and pins its
 * JSON form.
 */
#include "core/display/display_calibration_round_geometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/display/display_calibration_solver.hpp"
#include "tests/core/display/display_test_support.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = DisplayCalibrationErrorCase;
using test::device;
namespace solver = DisplayCalibrationSolver;

const Uuid kSession = *Uuid::parse("5E5E5E5E-0000-4000-8000-000000000001");
const Uuid kRound = *Uuid::parse("40404040-0000-4000-8000-000000000001");
// The byte 0xCA becomes the last byte of the ID and appears as CA in the golden text below.
const DeviceID kCamera = device(0xCA);

// The result is an optional, and an empty one never equals a Case, so a comparison with an
// expected error cannot pass by accident.
std::optional<Case> failureOf(const std::function<void()>& check) {
    return test::failureOf<DisplayCalibrationError>(check);
}

// Corners go clockwise on screen from the top left, with y growing downward. Passing a top larger
// than the bottom gives a mirrored outline, which the refusal test uses.
CalibrationQuadrilateral box(double left, double top, double right, double bottom) {
    return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

// A w x h outline (camera units) centred on (cx, cy), turned by `degrees`
// from +x toward +y, in normalized coordinates of an image of aspect `aspect`.
CalibrationQuadrilateral turned(double cx, double cy, double w, double h, double degrees,
                                double aspect = 1.0) {
    // The rotation is done in camera units, where both axes have the same scale. Only afterwards
    // is x divided by the aspect, so with 4 / 3 a centre at 0.70 lands at 0.525. Dividing first
    // would skew the outline.
    const double t = degrees * 3.141592653589793 / 180.0;
    auto corner = [&](double u, double v) {
        return NormalizedCalibrationPoint{(cx + u * std::cos(t) - v * std::sin(t)) / aspect,
                                          cy + u * std::sin(t) + v * std::cos(t)};
    };
    return {corner(-w / 2, -h / 2), corner(w / 2, -h / 2), corner(w / 2, h / 2),
            corner(-w / 2, h / 2)};
}

// In a square image the aspect is 1, so normalized coordinates and camera units are the same and
// expected values can be read straight off the boxes.
DisplayCalibrationRound squareRound(std::vector<DisplayCalibrationObservation> observations) {
    return {kSession, kRound, kCamera, {1000, 1000}, std::move(observations), std::nullopt};
}

TEST(DisplayCalibrationRoundGeometry, MetricOfAnAxisAlignedOutline) {
    const DisplayCalibrationObservation seen{device(1), box(0.1, 0.1, 0.3, 0.3), 0.8};
    // The box is 0.2 wide and 0.2 high in normalized terms. At 1920 x 1080 its width becomes 0.2 *
    // 1.778 = 0.356 and its height stays 0.2; the centre's x is scaled in the same way.
    const ObservationMetric metric = solver::observationMetric(seen, 1920, 1080);
    EXPECT_EQ(metric.displayID, device(1));
    EXPECT_NEAR(metric.apparentWidth, 0.2 * 1920 / 1080, 1e-15);
    EXPECT_NEAR(metric.apparentHeight, 0.2, 1e-15);
    EXPECT_EQ(metric.rotationDegrees, 0.0);
    EXPECT_NEAR(metric.normalizedCenter.x, 0.2, 1e-15);
    EXPECT_NEAR(metric.normalizedCenter.y, 0.2, 1e-15);
    EXPECT_NEAR(metric.cameraCenter.x, 0.35555555555555557, 1e-15);
    EXPECT_NEAR(metric.cameraCenter.y, 0.2, 1e-15);
    EXPECT_EQ(metric.confidence, 0.8);

    // The sides must come back as 0.3 and 0.2 although the outline is tilted, so they are measured
    // along its edges and not from its bounding box.
    const ObservationMetric tilted =
        solver::observationMetric({device(1), turned(0.5, 0.5, 0.3, 0.2, 7.5), 1}, 1000, 1000);
    EXPECT_NEAR(tilted.rotationDegrees, 7.5, 1e-9);
    EXPECT_NEAR(tilted.apparentWidth, 0.3, 1e-12);
    EXPECT_NEAR(tilted.apparentHeight, 0.2, 1e-12);

    // Top edge left to right, bottom edge right to left by the same amount:
    // no direction at all.
    const CalibrationQuadrilateral folded{{0.1, 0.1}, {0.3, 0.1}, {0.1, 0.3}, {0.3, 0.3}};
    EXPECT_EQ(failureOf([&] {
                  solver::observationMetric({device(1), folded, 1}, 1000, 1000);
              }),
              Case::invalidQuadrilateral);
}

TEST(DisplayCalibrationRoundGeometry, RelationshipsOfEveryPair) {
    struct Row {
        const char* what;
        std::vector<DisplayCalibrationObservation> observations;
        DisplayEdge edge;
        double relativeScale;
        double rotation;
    };
    // The two turned rows give left although display 2 has the larger x. The angles 170 and -170
    // average to 180, and once that common half turn is undone the sides swap. The equal-distance
    // row and the ratio row use binary fractions, so the tie of 0.375 and the ratio 0.390625 /
    // 0.0078125 = 50 are exact.
    const Row rows[] = {
        {"beside",
         {{device(1), box(0.1, 0.1, 0.4, 0.3), 0.9}, {device(2), box(0.5, 0.1, 0.8, 0.3), 0.4}},
         DisplayEdge::right,
         1.0,
         0},
        {"to the left",
         {{device(2), box(0.1, 0.1, 0.4, 0.3), 0.9}, {device(1), box(0.5, 0.1, 0.8, 0.3), 0.4}},
         DisplayEdge::left,
         1.0,
         0},
        {"directly below",
         {{device(1), box(0.1, 0.1, 0.4, 0.4), 0.9}, {device(2), box(0.1, 0.5, 0.4, 0.8), 0.4}},
         DisplayEdge::below,
         1.0,
         0},
        {"above",
         {{device(2), box(0.1, 0.1, 0.4, 0.4), 0.9}, {device(1), box(0.1, 0.5, 0.4, 0.8), 0.4}},
         DisplayEdge::above,
         1.0,
         0},
        {"|dx| = |dy| is horizontal",
         {{device(1), box(0.125, 0.125, 0.375, 0.375), 0.9},
          {device(2), box(0.5, 0.5, 0.75, 0.75), 0.4}},
         DisplayEdge::right,
         1.0,
         0},
        {"linear ratio 50 (areas 2,500 apart) is accepted",
         {{device(1), box(0.0625, 0.0625, 0.0703125, 0.0703125), 0.9},
          {device(2), box(0.5, 0.5, 0.890625, 0.890625), 0.4}},
         DisplayEdge::right,
         50.0,
         0},
        {"170 and -170 are 20 apart",
         {{device(1), turned(0.3, 0.5, 0.2, 0.15, 170), 0.9},
          {device(2), turned(0.7, 0.5, 0.2, 0.15, -170), 0.4}},
         DisplayEdge::left,
         1.0,
         20},
        {"-170 and 170 are -20 apart",
         {{device(1), turned(0.3, 0.5, 0.2, 0.15, -170), 0.9},
          {device(2), turned(0.7, 0.5, 0.2, 0.15, 170), 0.4}},
         DisplayEdge::left,
         1.0,
         -20},
    };
    for (const auto& row : rows) {
        const auto geometry = solver::roundGeometry(squareRound(row.observations));
        ASSERT_EQ(geometry.relationships.size(), 1u) << row.what;
        const auto& relationship = geometry.relationships[0];
        // A pair runs from the lower ID to the higher one, whichever was listed first. The rows
        // that list display 2 first depend on this.
        EXPECT_EQ(relationship.fromDisplayID, device(1)) << row.what;
        EXPECT_EQ(relationship.toDisplayID, device(2)) << row.what;
        EXPECT_EQ(relationship.edge, row.edge) << row.what;
        EXPECT_NEAR(relationship.relativeScale, row.relativeScale, 1e-12) << row.what;
        // Differences are brought back into one turn: -170 - 170 = -340 becomes 20, and the
        // opposite pair gives -20.
        EXPECT_NEAR(relationship.rotationDegrees, row.rotation, 1e-9) << row.what;
        // The geometric mean of the two confidences: the root of 0.36 is 0.6, a little below the
        // plain average of 0.65.
        EXPECT_DOUBLE_EQ(relationship.confidence, std::sqrt(0.9 * 0.4)) << row.what;
    }
}

TEST(DisplayCalibrationRoundGeometry, RefusesTheWholeRound) {
    struct Row {
        const char* what;
        std::vector<DisplayCalibrationObservation> observations;
        Case expected;
    };
    // In the last row displays 1 and 3 both have their centre at (0.175, 0.2), while display 2 is
    // well apart from them. That single pair is enough to refuse the round. The row above 50 has a
    // linear ratio of 0.5 / 0.0078125 = 64.
    const Row rows[] = {
        {"one observation",
         {{device(1), box(0.1, 0.1, 0.4, 0.3), 0.9}},
         Case::invalidObservationCount},
        {"mirrored outline",
         {{device(1), box(0.1, 0.3, 0.4, 0.1), 0.9}, {device(2), box(0.5, 0.1, 0.8, 0.3), 0.9}},
         Case::invalidQuadrilateral},
        {"the same centre",
         {{device(1), box(0.1, 0.1, 0.5, 0.5), 0.9}, {device(2), box(0.2, 0.2, 0.4, 0.4), 0.9}},
         Case::invalidSolution},
        {"linear ratio above 50",
         {{device(1), box(0.0625, 0.0625, 0.0703125, 0.0703125), 0.9},
          {device(2), box(0.4, 0.4, 0.9, 0.9), 0.9}},
         Case::invalidSolution},
        {"one bad pair among three",
         {{device(1), box(0.05, 0.1, 0.3, 0.3), 0.9},
          {device(2), box(0.6, 0.1, 0.9, 0.3), 0.9},
          {device(3), box(0.1, 0.05, 0.25, 0.35), 0.9}},
         Case::invalidSolution},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(failureOf([&] { solver::roundGeometry(squareRound(row.observations)); }),
                  row.expected)
            << row.what;
    }
}

TEST(DisplayCalibrationRoundGeometry, ObservationOrderChangesOnlyTheLastDigits) {
    // The IDs are deliberately out of step with the positions: from left to right the displays are
    // 2, 9, 4, 1, which is neither the listed nor the numeric order.
    std::vector<DisplayCalibrationObservation> observations{
        {device(4), turned(0.70, 0.48, 0.20, 0.14, 4.0, 4.0 / 3.0), 0.7},
        {device(2), turned(0.25, 0.50, 0.22, 0.15, 3.0, 4.0 / 3.0), 0.9},
        {device(9), turned(0.48, 0.52, 0.21, 0.16, 3.5, 4.0 / 3.0), 0.8},
        {device(1), turned(0.95, 0.50, 0.18, 0.12, 2.0, 4.0 / 3.0), 0.6},
    };
    auto round = squareRound(observations);
    // Has to match the aspect of 4 / 3 given to turned. With the square size left in place, the
    // outlines would be read as narrower and skewed.
    round.imageSize = {4032, 3024};
    const auto geometry = solver::roundGeometry(round);
    ASSERT_EQ(geometry.measurements.size(), 4u);
    // Four displays make 4 * 3 / 2 = 6 pairs.
    ASSERT_EQ(geometry.relationships.size(), 6u);
    EXPECT_TRUE(
        std::is_sorted(geometry.measurements.begin(), geometry.measurements.end(),
                       [](const auto& a, const auto& b) { return a.displayID < b.displayID; }));
    EXPECT_EQ(geometry.orderedDisplayIDs,
              (std::vector<DeviceID>{device(2), device(9), device(4), device(1)}));
    EXPECT_EQ(geometry.sessionID, kSession);
    EXPECT_EQ(geometry.roundID, kRound);
    EXPECT_EQ(geometry.cameraID, kCamera);

    std::reverse(round.observations.begin(), round.observations.end());
    const auto reversed = solver::roundGeometry(round);
    EXPECT_EQ(reversed.orderedDisplayIDs, geometry.orderedDisplayIDs);
    // The common rotation combines all the displays, so the order of summing may show in its last
    // digits.
    EXPECT_NEAR(reversed.globalRotationDegrees, geometry.globalRotationDegrees, 1e-12);
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& a = geometry.relationships[i];
        const auto& b = reversed.relationships[i];
        EXPECT_EQ(a.fromDisplayID, b.fromDisplayID);
        EXPECT_EQ(a.toDisplayID, b.toDisplayID);
        EXPECT_EQ(a.edge, b.edge);
        EXPECT_NEAR(a.centerOffset.x, b.centerOffset.x, 1e-12);
        EXPECT_NEAR(a.centerOffset.y, b.centerOffset.y, 1e-12);
        EXPECT_NEAR(a.relativeScale, b.relativeScale, 1e-12);
        EXPECT_NEAR(a.rotationDegrees, b.rotationDegrees, 1e-12);
    }
    // Exact equality is possible here because each measurement depends on a single observation and
    // the list is sorted by ID.
    EXPECT_EQ(reversed.measurements, geometry.measurements);
}

TEST(DisplayCalibrationRoundGeometryJson, GoldenForm) {
    // The values need not agree with each other, as nothing is computed from them. They mostly
    // differ from field to field, so that swapped keys would show, and 2.0 and 180.0 show that
    // whole numbers keep their decimal point.
    const DisplayCalibrationRoundGeometry geometry{
        kSession,
        kRound,
        kCamera,
        -1.5,
        {device(2), device(1)},
        {{device(1), {0.75, 0.25}, 0.5, 0.25, -1.5, 0.9}},
        {{device(1), device(2), DisplayEdge::left, {-0.5, 0.125}, 2.0, 180.0, 0.5}},
    };
    const std::string id1 = R"({"rawValue":"00000000-0000-0000-0000-000000000001"})";
    const std::string id2 = R"({"rawValue":"00000000-0000-0000-0000-000000000002"})";
    const std::string camera = R"({"rawValue":"00000000-0000-0000-0000-0000000000CA"})";
    test::expectGolden(
        geometry,
        R"({"sessionID":"5E5E5E5E-0000-4000-8000-000000000001",)"
        R"("roundID":"40404040-0000-4000-8000-000000000001","cameraID":)" +
            camera + R"(,"globalRotationDegrees":-1.5,"orderedDisplayIDs":[)" + id2 + "," + id1 +
            R"(],"measurements":[{"displayID":)" + id1 +
            R"(,"center":{"x":0.75,"y":0.25},"apparentWidth":0.5,"apparentHeight":0.25,)"
            R"("rotationDegrees":-1.5,"confidence":0.9}],"relationships":[{"fromDisplayID":)" +
            id1 + R"(,"toDisplayID":)" + id2 +
            R"(,"edge":"left","centerOffset":{"x":-0.5,"y":0.125},"relativeScale":2.0,)"
            R"("rotationDegrees":180.0,"confidence":0.5}]})");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
