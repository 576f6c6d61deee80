/*
 * Checks the numerical helpers beneath the calibration solver, which take plain values and need no
 * session or rounds. The two robust means share one scheme: values too far from the median are
 * dropped, the rest are averaged by weight, and the support says what share of the total weight
 * was kept. The circular mean applies it to angles measured from a chosen pivot, so that it works
 * across the seam at 180 degrees. The ordering helper sorts displays along the axis on which their
 * points spread wider.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/display/display_calibration_solver.hpp"
#include "tests/core/display/display_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = DisplayCalibrationErrorCase;
using test::device;
namespace solver = DisplayCalibrationSolver;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::optional<Case> failureOf(const std::function<void()>& check) {
    return test::failureOf<DisplayCalibrationError>(check);
}

// Results lie above -180 and up to 180, so the seam has one spelling: -180, 540 and -900 all give
// 180. Input that is not finite comes back as NaN rather than as an error, so a caller has to
// check for it.
TEST(DisplayCalibrationStatistics, NormalizedDegreesWrapsIntoOneTurn) {
    struct Row {
        double angle;
        double expected;
    };
    const Row rows[] = {{0, 0},       {180, 180},       {-180, 180},    {540, 180},
                        {-540, 180},  {190, -170},      {-190, 170},    {360, 0},
                        {720.5, 0.5}, {-179.5, -179.5}, {179.9, 179.9}, {-900, 180}};
    for (const auto& row : rows) {
        EXPECT_DOUBLE_EQ(solver::normalizedDegrees(row.angle), row.expected) << row.angle;
    }
    EXPECT_TRUE(std::isnan(solver::normalizedDegrees(kNaN)));
    EXPECT_TRUE(std::isnan(solver::normalizedDegrees(kInf)));
    EXPECT_TRUE(std::isnan(solver::normalizedDegrees(-kInf)));
}

// The limit on the distance from the median is the larger of 3.5 MADs and the given tolerance. For
// 10, 12, 14, 16 and 100 the median is 14 and the MAD 2, so the limit is 7 and 100 goes. The
// others average 13, and as 100 carried weight 2 of 6, the support is 4/6.
TEST(DisplayCalibrationStatistics, RobustWeightedMeanDropsOutliers) {
    struct Row {
        const char* what;
        std::vector<WeightedCalibrationValue> values;
        double tolerance;
        RobustCalibrationEstimate expected;
    };
    // In the weights row the mean is (0 * 1 + 10 * 3) / 4 = 7.5. In the last row the MAD is 0 as
    // well, so a limit of 0 drops 6 and leaves two of three values.
    const Row rows[] = {
        {"one value", {{42.5, 0.3}}, 8, {42.5, 1}},
        {"zero spread: tolerance 8 drops 100", {{0, 1}, {0, 1}, {0, 1}, {100, 1}}, 8, {0, 0.75}},
        {"3.5 MAD above the minimum tolerance",
         {{10, 1}, {12, 1}, {14, 1}, {16, 1}, {100, 2}},
         0,
         {13, 4.0 / 6.0}},
        {"a deviation equal to the tolerance stays", {{0, 1}, {0, 1}, {8, 1}}, 8, {8.0 / 3.0, 1}},
        {"weights", {{0, 1}, {10, 3}}, 8, {7.5, 1}},
        {"tolerance -0 counts as 0", {{5, 1}, {5, 1}, {6, 1}}, -0.0, {5, 2.0 / 3.0}},
    };
    for (const auto& row : rows) {
        const auto result = solver::robustWeightedMean(row.values, row.tolerance);
        EXPECT_DOUBLE_EQ(result.estimate, row.expected.estimate) << row.what;
        EXPECT_DOUBLE_EQ(result.support, row.expected.support) << row.what;
    }

    // One bad entry refuses the whole list, even beside a good one. In the last row each weight is
    // finite by itself and only the sum overflows, so checking the weights one by one is not
    // enough.
    const std::vector<std::pair<const char*, std::vector<WeightedCalibrationValue>>> refused = {
        {"empty", {}},
        {"weight 0", {{1, 1}, {2, 0}}},
        {"negative weight", {{1, 1}, {2, -1}}},
        {"NaN weight", {{1, kNaN}}},
        {"infinite weight", {{1, kInf}}},
        {"infinite value", {{kInf, 1}}},
        {"NaN value", {{kNaN, 1}}},
        {"weights summing to infinity", {{1, 1e308}, {1, 1e308}}},
    };
    for (const auto& [what, values] : refused) {
        EXPECT_EQ(failureOf([&] { solver::robustWeightedMean(values, 8); }), Case::invalidSolution)
            << what;
    }
    // The tolerance is checked even for a single value, where it could not drop anything.
    for (const double tolerance : {-1.0, kNaN, kInf}) {
        EXPECT_EQ(failureOf([&] {
                      solver::robustWeightedMean({{1, 1}}, tolerance);
                  }),
                  Case::invalidSolution)
            << tolerance;
    }
}

// A plain average of 179 and -179 would be 0, on the opposite side of the circle. The pivot is the
// angle with the smallest summed distance to the others, residuals are averaged around it, and the
// sum is wrapped again at the end.
TEST(DisplayCalibrationStatistics, RobustCircularMeanAcrossTheSeam) {
    struct Row {
        const char* what;
        std::vector<WeightedCalibrationValue> angles;
        RobustCalibrationEstimate expected;
    };
    const Row rows[] = {
        // Equal costs: the smaller angle -179 is the pivot; residuals -2 and 0
        // average to -1, and -180 wraps to 180.
        {"179 and -179", {{179, 1}, {-179, 1}}, {180, 1}},
        // 200 wraps to -160; pivot 10 (cost 180 against 190 and 350); median
        // residual 0, MAD 10, tolerance 35 drops -170.
        {"10, 20 and 200", {{10, 1}, {20, 1}, {200, 1}}, {15, 2.0 / 3.0}},
        {"one angle beyond a turn", {{725, 0.5}}, {5, 1}},
        {"170 and -170 meet at 180", {{170, 1}, {-170, 1}}, {180, 1}},
    };
    for (const auto& row : rows) {
        const auto result = solver::robustCircularMean(row.angles, 3);
        // Near is measured on plain numbers, so a result of -180 would fail against 180: the final
        // wrap is part of what is tested.
        EXPECT_NEAR(result.estimate, row.expected.estimate, 1e-12) << row.what;
        EXPECT_DOUBLE_EQ(result.support, row.expected.support) << row.what;
    }
    for (const auto& angles : std::vector<std::vector<WeightedCalibrationValue>>{
             {}, {{kNaN, 1}}, {{kInf, 1}}, {{10, 0}}, {{10, -1}}}) {
        EXPECT_EQ(failureOf([&] { solver::robustCircularMean(angles, 3); }), Case::invalidSolution);
    }
    EXPECT_EQ(failureOf([&] { solver::robustCircularMean({{10, 1}}, -1); }), Case::invalidSolution);
}

// Positions closer than the tolerance count as equal on the main axis, then the other axis
// decides, then the stable order. Here 5e-10 and 0.6e-9 are within it and 1.2e-9 is beyond.
TEST(DisplayCalibrationStatistics, OrderedDisplayIDsAlongTheWiderSpread) {
    const DeviceID a = device(1), b = device(2), c = device(3), d = device(4);
    struct Row {
        const char* what;
        std::map<DeviceID, CameraCalibrationPoint> points;
        std::vector<DeviceID> stableOrder;
        std::vector<DeviceID> expected;
    };
    // Displays come from the points and not from the stable order, so without points the result is
    // empty. In the rows that test the tolerance, c at x = 10 makes the horizontal spread the
    // wider one; without it the tiny difference in x would not be on the main axis.
    const Row rows[] = {
        {"empty", {}, {a}, {}},
        {"horizontal, by x", {{a, {3, 0}}, {b, {1, 0.5}}, {c, {2, -0.5}}}, {a, b, c}, {b, c, a}},
        {"vertical, by y", {{a, {0, 3}}, {b, {0.5, 1}}, {c, {-0.5, 2}}}, {a, b, c}, {b, c, a}},
        {"a 0.3 by 0.3 spread counts as horizontal",
         {{a, {0.3, 0}}, {b, {0, 0.3}}},
         {a, b},
         {b, a}},
        {"x within 5e-10: by y",
         {{a, {5e-10, 0}}, {b, {0, 1}}, {c, {10, 0}}},
         {b, a, c},
         {a, b, c}},
        {"x and y within tolerance: by stable position",
         {{a, {5e-10, 0}}, {b, {0, 0}}, {c, {10, 0}}},
         {c, a, b},
         {a, b, c}},
        {"an unlisted display goes after the listed ones",
         {{a, {0, 0}}, {b, {0, 0}}, {c, {0, 0}}},
         {c, a},
         {c, a, b}},
        // Within the tolerance the precedence runs round a circle (c before b
        // by position, b before a by position, a before c by x): the stable
        // order stands.
        {"a cycle of the tolerance",
         {{a, {0, 0}}, {b, {0.6e-9, 0}}, {c, {1.2e-9, 0}}},
         {c, b, a},
         {c, b, a}},
        {"the same points in the other stable order",
         {{a, {0, 0}}, {b, {0.6e-9, 0}}, {c, {1.2e-9, 0}}},
         {a, b, c},
         {a, b, c}},
        {"five displays",
         {{a, {4, 0}}, {b, {3, 0}}, {c, {2, 0}}, {d, {1, 0}}, {device(5), {0, 0}}},
         {a, b, c, d, device(5)},
         {device(5), d, c, b, a}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(solver::orderedDisplayIDs(row.points, row.stableOrder), row.expected) << row.what;
        // The same every time.
        EXPECT_EQ(solver::orderedDisplayIDs(row.points, row.stableOrder),
                  solver::orderedDisplayIDs(row.points, row.stableOrder))
            << row.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
