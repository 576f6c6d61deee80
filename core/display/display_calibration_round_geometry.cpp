/*
 * Turns one camera round into a measurement for each display and a relationship for each pair of
 * displays. Every observation first becomes a metric in camera units, where the image height is 1.
 * The metrics yield a common tilt, which is rotated out of the centres before the displays are
 * ordered and compared. Validation has to come first because the metrics divide by the image
 * height, and the observation order is saved before the metrics are sorted by identifier.
 */
#include "core/display/display_calibration_round_geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "core/display/display_calibration_solver.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {
namespace {

using Case = DisplayCalibrationErrorCase;

[[noreturn]] void fail(Case errorCase) {
    throw DisplayCalibrationError(errorCase);
}

constexpr double kPi = 3.141592653589793;
constexpr double kMinimumLength = 0.002;    // camera units
constexpr double kRotationTolerance = 3.0;  // degrees
// The two scale bounds are reciprocals, so a pair is judged alike whichever of its displays comes
// first.
constexpr double kMinimumRelativeScale = 0.02;
constexpr double kMaximumRelativeScale = 50.0;

CameraCalibrationPoint difference(const CameraCalibrationPoint& to,
                                  const CameraCalibrationPoint& from) {
    return {to.x - from.x, to.y - from.y};
}

// An edge vector rebuilt from its length and angle rather than taken as the
// raw difference: the display's tilt is defined on this form, and the two
// differ in the last bits.
CameraCalibrationPoint polarEdge(const CameraCalibrationPoint& from,
                                 const CameraCalibrationPoint& to) {
    const CameraCalibrationPoint d = difference(to, from);
    const double length = std::hypot(d.x, d.y);
    const double angle = std::atan2(d.y, d.x);
    return {length * std::cos(angle), length * std::sin(angle)};
}

bool finite(const CameraCalibrationPoint& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

}  // namespace

namespace DisplayCalibrationSolver {

ObservationMetric observationMetric(const DisplayCalibrationObservation& observation,
                                    std::int64_t imageWidth, std::int64_t imageHeight) {
    const double aspect = static_cast<double>(imageWidth) / static_cast<double>(imageHeight);
    const auto corners = observation.corners.points();  // TL, TR, BR, BL
    std::array<CameraCalibrationPoint, 4> p{};
    // Scaling x by the aspect ratio makes horizontal and vertical lengths comparable: in a 4000 x
    // 2000 image, a width fraction of 0.25 is 0.5 units.
    for (std::size_t i = 0; i < 4; ++i) p[i] = {aspect * corners[i].x, corners[i].y};
    // These indices mirror the corner order of points(), so the two must change together.
    enum { TL, TR, BR, BL };

    auto length = [&](int from, int to) {
        const CameraCalibrationPoint d = difference(p[to], p[from]);
        return std::hypot(d.x, d.y);
    };
    const double top = length(TL, TR);
    const double bottom = length(BL, BR);
    const double left = length(TL, BL);
    const double right = length(TR, BR);

    // Both horizontal edges run left to right; an outline whose bottom runs
    // back against its top has no direction.
    const CameraCalibrationPoint topEdge = polarEdge(p[TL], p[TR]);
    const CameraCalibrationPoint bottomEdge = polarEdge(p[BL], p[BR]);
    // Adding vectors avoids averaging angles, which fails near the half turn: equally long edges
    // at 179 and -179 degrees add up to 180, where a plain mean would say 0. Longer edges also
    // weigh more.
    const CameraCalibrationPoint direction{topEdge.x + bottomEdge.x, topEdge.y + bottomEdge.y};
    const double directionLength = std::hypot(direction.x, direction.y);
    if (!std::isfinite(directionLength) || !(directionLength >= kMinimumLength)) {
        fail(Case::invalidQuadrilateral);
    }

    ObservationMetric metric;
    metric.displayID = observation.displayID;
    // The centre is kept in two forms: image fractions for the reported measurement, camera units
    // for the geometry between displays.
    metric.normalizedCenter = {
        (corners[TL].x + corners[TR].x + corners[BR].x + corners[BL].x) * 0.25,
        (corners[TL].y + corners[TR].y + corners[BR].y + corners[BL].y) * 0.25};
    metric.cameraCenter = {(p[TL].x + p[TR].x + p[BR].x + p[BL].x) * 0.25,
                           (p[TL].y + p[TR].y + p[BR].y + p[BL].y) * 0.25};
    // Perspective makes opposite sides differ, so each pair is averaged: 0.42 and 0.38 give 0.40.
    metric.apparentWidth = (top + bottom) * 0.5;
    metric.apparentHeight = (left + right) * 0.5;
    // With y pointing down, a positive angle is a clockwise tilt in the picture.
    metric.rotationDegrees = std::atan2(direction.y, direction.x) * 180.0 / kPi;
    metric.confidence = observation.confidence;

    // Sizes must be above zero because the pair scale in roundGeometry divides by the square root
    // of their product.
    if (!std::isfinite(metric.normalizedCenter.x) || !std::isfinite(metric.normalizedCenter.y) ||
        !finite(metric.cameraCenter) || !std::isfinite(metric.apparentWidth) ||
        !std::isfinite(metric.apparentHeight) || !std::isfinite(metric.rotationDegrees) ||
        !(metric.apparentWidth > 0.0) || !(metric.apparentHeight > 0.0)) {
        fail(Case::invalidSolution);
    }
    return metric;
}

DisplayCalibrationRoundGeometry roundGeometry(const DisplayCalibrationRound& round) {
    // Also guarantees at least two observations of distinct displays, so the tilt is never taken
    // from an empty list and each entry in centers belongs to one metric.
    round.validate();
    std::vector<ObservationMetric> metrics;
    metrics.reserve(round.observations.size());
    for (const auto& observation : round.observations) {
        metrics.push_back(
            observationMetric(observation, round.imageSize.width, round.imageSize.height));
    }

    // Every display contributes its own tilt, paired with its confidence, to one estimate for the
    // whole picture.
    std::vector<WeightedCalibrationValue> rotations;
    rotations.reserve(metrics.size());
    for (const auto& metric : metrics) {
        rotations.push_back({metric.rotationDegrees, metric.confidence});
    }
    const double globalRotation = robustCircularMean(rotations, kRotationTolerance).estimate;

    // Undo the camera's tilt so that "beside" and "below" mean the displays'
    // own axes, not the picture's.
    const double theta = globalRotation * (-kPi) / 180.0;
    const double cosine = std::cos(theta);
    const double sine = std::sin(theta);
    std::map<DeviceID, CameraCalibrationPoint> centers;
    std::vector<DeviceID> observationOrder;
    observationOrder.reserve(metrics.size());
    for (const auto& metric : metrics) {
        const auto& c = metric.cameraCenter;
        // Rotates by the negative of the common tilt around the image origin. At a tilt of 90
        // degrees the centre (0, 1) becomes (1, 0), so what looks lower in the picture counts as
        // further right. Distances between centres do not change.
        centers[metric.displayID] = {c.x * cosine - c.y * sine, c.x * sine + c.y * cosine};
        observationOrder.push_back(metric.displayID);
    }

    DisplayCalibrationRoundGeometry geometry;
    geometry.sessionID = round.sessionID;
    geometry.roundID = round.roundID;
    geometry.cameraID = round.cameraID;
    geometry.globalRotationDegrees = globalRotation;
    geometry.orderedDisplayIDs = orderedDisplayIDs(centers, observationOrder);

    // Identifier order (bytewise, which is the order of the upper-case UUID
    // text) makes the pairs independent of the order of the observations.
    std::sort(metrics.begin(), metrics.end(),
              [](const auto& a, const auto& b) { return a.displayID < b.displayID; });

    for (std::size_t i = 0; i < metrics.size(); ++i) {
        // Starting at i + 1 yields each pair once and never a display with itself: five displays
        // give ten relationships.
        for (std::size_t j = i + 1; j < metrics.size(); ++j) {
            const ObservationMetric& from = metrics[i];
            const ObservationMetric& to = metrics[j];
            const auto p = centers.find(from.displayID);
            const auto q = centers.find(to.displayID);
            if (p == centers.end() || q == centers.end()) fail(Case::invalidSolution);
            const CameraCalibrationPoint offset = difference(q->second, p->second);
            // Centres that nearly coincide leave no reliable direction from which to choose an
            // edge.
            if (!finite(offset) || !(std::hypot(offset.x, offset.y) >= kMinimumLength)) {
                fail(Case::invalidSolution);
            }
            // Compares the geometric means of width and height: a 0.4 x 0.4 display seen from a
            // 0.2 x 0.2 one has scale 2. Values above 1 mean that the second display looks larger.
            const double scale = std::sqrt(to.apparentWidth * to.apparentHeight) /
                                 std::sqrt(from.apparentWidth * from.apparentHeight);
            if (!std::isfinite(scale) || scale < kMinimumRelativeScale ||
                scale > kMaximumRelativeScale) {
                fail(Case::invalidSolution);
            }
            DisplayEdge edge = DisplayEdge::right;
            // The larger component names the edge, and a tie counts as horizontal: (0.3, -0.1) is
            // right, (0.1, -0.3) is above.
            if (std::fabs(offset.y) <= std::fabs(offset.x)) {
                edge = offset.x >= 0.0 ? DisplayEdge::right : DisplayEdge::left;
            } else {
                edge = offset.y >= 0.0 ? DisplayEdge::below : DisplayEdge::above;
            }
            // The raw tilt difference can exceed a half turn: from 170 to -170 degrees it is -340,
            // the same turn as 20, hence the normalization. The pair's confidence is the geometric
            // mean, so 0.9 and 0.4 give 0.6, below their plain mean of 0.65.
            geometry.relationships.push_back(
                {from.displayID,
                 to.displayID,
                 edge,
                 {offset.x, offset.y},
                 scale,
                 normalizedDegrees(to.rotationDegrees - from.rotationDegrees),
                 std::sqrt(from.confidence * to.confidence)});
        }
    }

    // The metrics are sorted by now, so measurements come out in identifier order, unlike
    // orderedDisplayIDs. Their rotation is still the one seen in the picture, with the common tilt
    // included.
    geometry.measurements.reserve(metrics.size());
    for (const auto& metric : metrics) {
        geometry.measurements.push_back({metric.displayID, metric.normalizedCenter,
                                         metric.apparentWidth, metric.apparentHeight,
                                         metric.rotationDegrees, metric.confidence});
    }
    return geometry;
}

}  // namespace DisplayCalibrationSolver

QUORVEL_JSON_FIELDS(DisplayCalibrationMeasurement, displayID, center, apparentWidth, apparentHeight,
                    rotationDegrees, confidence)
QUORVEL_JSON_FIELDS(DisplayCalibrationRelationship, fromDisplayID, toDisplayID, edge, centerOffset,
                    relativeScale, rotationDegrees, confidence)
QUORVEL_JSON_FIELDS(DisplayCalibrationRoundGeometry, sessionID, roundID, cameraID,
                    globalRotationDegrees, orderedDisplayIDs, measurements, relationships)

}  // namespace quorvel
