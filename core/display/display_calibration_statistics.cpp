#include <algorithm>
#include <cmath>
#include <limits>

#include "core/clock/clock_arithmetic.hpp"
#include "core/display/display_calibration_solver.hpp"

namespace quorvel::DisplayCalibrationSolver {
namespace {

[[noreturn]] void refuse() {
    throw DisplayCalibrationError(DisplayCalibrationErrorCase::invalidSolution);
}

// Coordinates closer than this are the same place for the ordering.
constexpr double kOrderingTolerance = 1e-9;
// Circular-medoid costs closer than this are a tie.
constexpr double kCostTolerance = 1e-12;

struct OrderingEntry {
    DeviceID id;
    double primary = 0;
    double secondary = 0;
    std::int64_t position = 0;
};

// Not a strict weak ordering: with the tolerance, x = 0, 0.6e-9 and 1.2e-9 can
// form a cycle through their stable positions. It is therefore applied only
// by the stable insertion below, never handed to a library sort.
bool precedes(const OrderingEntry& a, const OrderingEntry& b) {
    if (std::fabs(a.primary - b.primary) > kOrderingTolerance) return a.primary < b.primary;
    if (std::fabs(a.secondary - b.secondary) > kOrderingTolerance) {
        return a.secondary < b.secondary;
    }
    return a.position < b.position;
}

}  // namespace

double normalizedDegrees(double degrees) {
    if (!std::isfinite(degrees)) return std::numeric_limits<double>::quiet_NaN();
    const double r = std::fmod(degrees, 360.0);
    if (r <= -180.0) return r + 360.0;
    if (r > 180.0) return r - 360.0;
    return r;
}

RobustCalibrationEstimate robustWeightedMean(const std::vector<WeightedCalibrationValue>& values,
                                             double minimumTolerance) {
    // -0 is a tolerance of 0, not a negative one.
    if (values.empty() || !std::isfinite(minimumTolerance) || minimumTolerance < 0.0) refuse();
    std::vector<double> plain;
    plain.reserve(values.size());
    for (const auto& entry : values) {
        if (!std::isfinite(entry.value) || !std::isfinite(entry.weight) || !(entry.weight > 0.0)) {
            refuse();
        }
        plain.push_back(entry.value);
    }
    const double center = median(plain);
    std::vector<double> deviations;
    deviations.reserve(values.size());
    for (const auto& entry : values) deviations.push_back(std::fabs(entry.value - center));
    const double spread = medianInPlace(deviations);
    const double tolerance = std::max(3.5 * spread, minimumTolerance);

    double total = 0;
    double inlierWeight = 0;
    double weightedSum = 0;
    bool anyInlier = false;
    for (const auto& entry : values) {
        total += entry.weight;
        if (std::fabs(entry.value - center) <= tolerance) {
            anyInlier = true;
            inlierWeight += entry.weight;
            weightedSum += entry.value * entry.weight;
        }
    }
    if (!anyInlier || !std::isfinite(total) || !(total > 0.0) || !std::isfinite(inlierWeight) ||
        !(inlierWeight > 0.0)) {
        refuse();
    }
    const double estimate = weightedSum / inlierWeight;
    if (!std::isfinite(estimate)) refuse();
    return {estimate, std::clamp(inlierWeight / total, 0.0, 1.0)};
}

RobustCalibrationEstimate robustCircularMean(const std::vector<WeightedCalibrationValue>& angles,
                                             double minimumTolerance) {
    if (angles.empty()) refuse();
    std::vector<WeightedCalibrationValue> wrapped;
    wrapped.reserve(angles.size());
    for (const auto& entry : angles) {
        const double angle = normalizedDegrees(entry.value);
        if (!std::isfinite(angle) || !std::isfinite(entry.weight) || !(entry.weight > 0.0)) {
            refuse();
        }
        wrapped.push_back({angle, entry.weight});
    }

    // The pivot is the weighted circular medoid, so the residuals below never
    // straddle the ±180° seam for a cluster of nearby angles.
    // The cost is quadratic in the samples (64 rounds give 4,096 terms per
    // pair), so its inner wrap avoids fmod: two wrapped angles differ by less
    // than a turn, where fmod returns the difference unchanged, and the seam
    // steps below are then exactly normalizedDegrees.
    auto cost = [&wrapped](double pivot) {
        double sum = 0;
        for (const auto& entry : wrapped) {
            double difference = entry.value - pivot;
            if (difference <= -180.0) {
                difference += 360.0;
            } else if (difference > 180.0) {
                difference -= 360.0;
            }
            sum += entry.weight * std::fabs(difference);
        }
        return sum;
    };
    double pivot = wrapped.front().value;
    double pivotCost = cost(pivot);
    for (std::size_t j = 1; j < wrapped.size(); ++j) {
        const double candidate = wrapped[j].value;
        const double candidateCost = cost(candidate);
        const bool wins = std::fabs(candidateCost - pivotCost) > kCostTolerance
                              ? candidateCost < pivotCost
                              : candidate < pivot;
        if (wins) {
            pivot = candidate;
            pivotCost = candidateCost;
        }
    }

    std::vector<WeightedCalibrationValue> residuals;
    residuals.reserve(wrapped.size());
    for (const auto& entry : wrapped) {
        residuals.push_back({normalizedDegrees(entry.value - pivot), entry.weight});
    }
    const auto residual = robustWeightedMean(residuals, minimumTolerance);
    return {normalizedDegrees(pivot + residual.estimate), residual.support};
}

std::vector<DeviceID> orderedDisplayIDs(const std::map<DeviceID, CameraCalibrationPoint>& points,
                                        const std::vector<DeviceID>& stableOrder) {
    if (points.empty()) return {};
    double minX = points.begin()->second.x;
    double maxX = minX;
    double minY = points.begin()->second.y;
    double maxY = minY;
    for (const auto& [id, p] : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    const bool horizontal = maxY - minY <= maxX - minX;

    std::map<DeviceID, std::int64_t> positions;
    for (std::size_t i = 0; i < stableOrder.size(); ++i) {
        positions.emplace(stableOrder[i], static_cast<std::int64_t>(i));
    }
    std::vector<OrderingEntry> entries;
    entries.reserve(points.size());
    for (const auto& [id, p] : points) {
        const auto position = positions.find(id);
        entries.push_back({id, horizontal ? p.x : p.y, horizontal ? p.y : p.x,
                           position == positions.end() ? std::numeric_limits<std::int64_t>::max()
                                                       : position->second});
    }
    // Start from the stable order, so that where the tolerance makes the
    // precedence go round in a circle the callers' order decides, not the
    // identifiers' values. Then a stable insertion over at most five entries:
    // an entry moves left while it precedes its left neighbour. Unlike a
    // library sort it stays within the list and terminates whatever the
    // precedence does.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.position < b.position; });
    for (std::size_t i = 1; i < entries.size(); ++i) {
        for (std::size_t j = i; j > 0 && precedes(entries[j], entries[j - 1]); --j) {
            std::swap(entries[j], entries[j - 1]);
        }
    }
    std::vector<DeviceID> ordered;
    ordered.reserve(entries.size());
    for (const auto& entry : entries) ordered.push_back(entry.id);
    return ordered;
}

}  // namespace quorvel::DisplayCalibrationSolver
