/*
 * Turns camera rounds into a display placement. solve first checks the input and reduces each
 * round to geometry, then converts each relationship into a sample in logical points, merges the
 * samples of each pair and hands the merged pairs to proposal. The order matters, because the
 * later steps rely on session indices and display sizes that the first step has checked. Pairs are
 * keyed by session index, lower first, so readings taken in either direction are merged together.
 */
#include "core/display/display_calibration_solver.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/display/display_calibration_limits.hpp"

namespace quorvel::DisplayCalibrationSolver {
namespace {

namespace limits = DisplayCalibrationLimits;
using Case = DisplayCalibrationErrorCase;

[[noreturn]] void fail(Case errorCase) {
    throw DisplayCalibrationError(errorCase);
}

constexpr std::int64_t kMaximumSide = 8192;
constexpr std::int64_t kMaximumArea = 33'554'432;
// The two bounds are reciprocals (1 / 0.02 = 50), so reversing a pair's orientation maps the
// permitted range onto itself. Change them together.
constexpr double kMinimumRelativeScale = 0.02;
constexpr double kMaximumRelativeScale = 50.0;
constexpr double kMinimumSeparation = 0.01;
constexpr double kMaximumSeparation = 100.0;

// Minimum tolerances of the per-pair robust means: a few points of offset, a
// 5 % scale ratio, a few degrees, a tenth of a display of separation.
constexpr double kOffsetTolerance = 8.0;
// Compared with differences of logarithms, so it is symmetric as a ratio: around a median of 1 it
// admits about 0.952 to 1.05.
constexpr double kLogScaleTolerance = 0.04879016416943205;  // ln 1.05
constexpr double kRotationTolerance = 3.0;
constexpr double kSeparationTolerance = 0.1;

// Both sides are bounded before they are multiplied, which keeps the product at or below
// 67,108,864. The area limit still matters: 8192 x 4096 just passes, 8192 x 8192 does not.
bool isValidSize(const DisplaySize& size) {
    return size.width >= 1 && size.width <= kMaximumSide && size.height >= 1 &&
           size.height <= kMaximumSide && size.width * size.height <= kMaximumArea;
}

// Both ends are included; NaN and infinities fail.
bool finiteWithin(double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
}

// Returns one geometry per round, in the order of the rounds. The session is validated first
// because the later checks compare against its identifiers.
std::vector<DisplayCalibrationRoundGeometry> checkedGeometries(
    const DisplayCalibrationSession& session, const std::vector<DisplayCalibrationRound>& rounds,
    const DisplaySizes& displaySizes) {
    session.validate();
    const auto roundCount = static_cast<std::int64_t>(rounds.size());
    if (roundCount < 1 || roundCount > limits::maximumRoundCount) fail(Case::invalidRoundCount);
    // Every session display needs a valid size, even one that no round shows. Sizes for other
    // displays are ignored.
    for (const auto& id : session.displayIDs) {
        const auto size = displaySizes.find(id);
        if (size == displaySizes.end() || !isValidSize(size->second)) {
            fail(Case::invalidDisplaySize);
        }
    }
    const std::set<DeviceID> cameras(session.cameraIDs.begin(), session.cameraIDs.end());
    const std::set<DeviceID> displays(session.displayIDs.begin(), session.displayIDs.end());
    std::set<CalibrationRoundSource> sources;
    std::vector<DisplayCalibrationRoundGeometry> geometries;
    geometries.reserve(rounds.size());
    for (const auto& round : rounds) {
        round.validate();
        if (round.sessionID != session.id) fail(Case::mismatchedSession);
        if (!cameras.contains(round.cameraID)) fail(Case::unauthorizedCamera);
        for (const auto& observation : round.observations) {
            if (!displays.contains(observation.displayID)) fail(Case::unknownDisplay);
        }
        // The key is round and camera together, so two cameras may report the same round id. A
        // repeat from one camera would count as extra evidence and raise the pair's confidence in
        // pairAggregate.
        if (!sources.insert({round.roundID, round.cameraID}).second) fail(Case::duplicateRound);
        geometries.push_back(roundGeometry(round));
    }
    return geometries;
}

// Every relationship of every round as evidence in logical points for one
// pair of session displays, oriented from the lower session index.
std::map<CalibrationPairKey, std::vector<CalibrationPairSample>> pairSamples(
    const DisplayCalibrationSession& session,
    const std::vector<DisplayCalibrationRoundGeometry>& geometries,
    const DisplaySizes& displaySizes) {
    std::map<DeviceID, std::int64_t> indices;
    for (std::size_t i = 0; i < session.displayIDs.size(); ++i) {
        indices.emplace(session.displayIDs[i], static_cast<std::int64_t>(i));
    }
    std::map<CalibrationPairKey, std::vector<CalibrationPairSample>> samples;
    for (const auto& geometry : geometries) {
        // The pointers refer into geometry.measurements, which stays unchanged while this map
        // exists.
        std::map<DeviceID, const DisplayCalibrationMeasurement*> measurements;
        for (const auto& measurement : geometry.measurements) {
            measurements.emplace(measurement.displayID, &measurement);
        }
        for (const auto& relationship : geometry.relationships) {
            const auto from = indices.find(relationship.fromDisplayID);
            const auto to = indices.find(relationship.toDisplayID);
            // A display paired with itself is refused too, since a key needs two different
            // indices.
            if (from == indices.end() || to == indices.end() || from->second == to->second) {
                fail(Case::unknownDisplay);
            }
            const std::int64_t lower = std::min(from->second, to->second);
            const std::int64_t upper = std::max(from->second, to->second);
            const DeviceID& lowerID = session.displayIDs[static_cast<std::size_t>(lower)];
            const DeviceID& upperID = session.displayIDs[static_cast<std::size_t>(upper)];
            const auto mL = measurements.find(lowerID);
            const auto mU = measurements.find(upperID);
            const auto sL = displaySizes.find(lowerID);
            const auto sU = displaySizes.find(upperID);
            if (mL == measurements.end() || mU == measurements.end() || sL == displaySizes.end() ||
                sU == displaySizes.end()) {
                fail(Case::invalidSolution);
            }
            const DisplayCalibrationMeasurement& lowerSeen = *mL->second;
            const DisplayCalibrationMeasurement& upperSeen = *mU->second;

            // A relationship reported from the upper display is reversed: offset and rotation
            // change sign and the scale becomes its reciprocal, so 1.25 turns into 0.8. A scale of
            // zero becomes infinite and fails the range check below.
            const bool fromLower = relationship.fromDisplayID == lowerID;
            const double cx =
                fromLower ? relationship.centerOffset.x : -relationship.centerOffset.x;
            const double cy =
                fromLower ? relationship.centerOffset.y : -relationship.centerOffset.y;
            const double scale =
                fromLower ? relationship.relativeScale : 1.0 / relationship.relativeScale;
            const double rotation =
                fromLower ? relationship.rotationDegrees : -relationship.rotationDegrees;

            const double averageWidth = (lowerSeen.apparentWidth + upperSeen.apparentWidth) * 0.5;
            const double averageHeight =
                (lowerSeen.apparentHeight + upperSeen.apparentHeight) * 0.5;
            // Camera units per logical point, averaged over the two displays so
            // that neither display's own mode dominates the pair.
            const double unitsX =
                0.5 * (lowerSeen.apparentWidth / static_cast<double>(sL->second.width) +
                       upperSeen.apparentWidth / static_cast<double>(sU->second.width));
            const double unitsY =
                0.5 * (lowerSeen.apparentHeight / static_cast<double>(sL->second.height) +
                       upperSeen.apparentHeight / static_cast<double>(sU->second.height));
            // Written as !(x > 0.0) so that NaN is refused along with zero and negative values,
            // before any of these serve as divisors.
            if (!(averageWidth > 0.0) || !(averageHeight > 0.0) || !std::isfinite(unitsX) ||
                !(unitsX > 0.0) || !std::isfinite(unitsY) || !(unitsY > 0.0)) {
                fail(Case::invalidSolution);
            }
            CalibrationPairSample sample;
            // With apparent widths 0.4 and 0.6 and both displays 2000 points wide, unitsX is
            // (0.0002 + 0.0003) / 2 = 0.00025, so an offset cx of 0.5 becomes 2000 points.
            sample.logicalDX = cx / unitsX;
            sample.logicalDY = cy / unitsY;
            sample.relativeScale = scale;
            sample.relativeRotation = rotation;
            // Each axis is divided by the average apparent size, making the distance independent
            // of logical sizes. For the widths above, cx = 0.5 and cy = 0 give 0.5 / 0.5 = 1.
            sample.separation = std::hypot(cx / averageWidth, cy / averageHeight);
            // The robust means refuse a weight that is not positive, so a relationship with zero
            // confidence fails the whole solve instead of being ignored.
            sample.weight = relationship.confidence;
            // One sample out of range ends the solve; it is not dropped as an outlier. Outliers
            // are filtered later, and only among samples that pass here.
            if (!finiteWithin(sample.logicalDX, -limits::maximumLogicalOffset,
                              limits::maximumLogicalOffset) ||
                !finiteWithin(sample.logicalDY, -limits::maximumLogicalOffset,
                              limits::maximumLogicalOffset) ||
                !finiteWithin(scale, kMinimumRelativeScale, kMaximumRelativeScale) ||
                !std::isfinite(rotation) ||
                !finiteWithin(sample.separation, kMinimumSeparation, kMaximumSeparation)) {
                fail(Case::invalidSolution);
            }
            // Creates the pair's list at its first sample, so a pair that no relationship covers
            // has no entry.
            samples[{lower, upper}].push_back(sample);
        }
    }
    return samples;
}

}  // namespace

// Merges one pair's samples, which must already share the lower-to-upper orientation. An empty
// list is refused by the first robust mean.
CalibrationPairAggregate pairAggregate(const CalibrationPairKey& key,
                                       const std::vector<CalibrationPairSample>& samples) {
    // Each quantity is filtered on its own: a round that misjudged one of
    // them still counts for the others.
    auto weighted = [&samples](auto value) {
        std::vector<WeightedCalibrationValue> values;
        values.reserve(samples.size());
        for (const auto& sample : samples) values.push_back({value(sample), sample.weight});
        return values;
    };
    const auto dx =
        robustWeightedMean(weighted([](const auto& s) { return s.logicalDX; }), kOffsetTolerance);
    const auto dy =
        robustWeightedMean(weighted([](const auto& s) { return s.logicalDY; }), kOffsetTolerance);
    // Averaging logarithms treats a ratio and its reciprocal alike: 0.5 and 2 with equal weights,
    // both kept, give 1, where a plain mean would give 1.25.
    const auto logScale = robustWeightedMean(
        weighted([](const auto& s) { return std::log(s.relativeScale); }), kLogScaleTolerance);
    // Angles need the circular mean: 179 and -179 degrees with equal weights give 180, not 0.
    const auto rotation = robustCircularMean(
        weighted([](const auto& s) { return s.relativeRotation; }), kRotationTolerance);
    const auto separation = robustWeightedMean(weighted([](const auto& s) { return s.separation; }),
                                               kSeparationTolerance);
    const double scale = std::exp(logScale.estimate);
    // The ranges are checked again on the merged values because this function can also be called
    // directly, with samples that did not pass through pairSamples.
    if (!std::isfinite(dx.estimate) || !std::isfinite(dy.estimate) ||
        !finiteWithin(scale, kMinimumRelativeScale, kMaximumRelativeScale) ||
        !std::isfinite(rotation.estimate) || !std::isfinite(separation.estimate) ||
        !(separation.estimate > 0.0)) {
        fail(Case::invalidSolution);
    }

    // At least 1 here, as the means above have refused an empty list. Three samples of weight 0.8,
    // one of them an outlier in dx only, give 1.0 * 0.8 * 2/3, about 0.53: the least supported
    // quantity limits the whole pair.
    const auto n = static_cast<double>(samples.size());
    double weightSum = 0;
    for (const auto& sample : samples) weightSum += sample.weight;
    // One round earns 0.75 of the evidence, two 0.9, three or more all of it.
    const double confidence =
        std::min(0.6 + 0.15 * n, 1.0) * (weightSum / n) *
        std::min({dx.support, dy.support, logScale.support, rotation.support, separation.support});
    if (!std::isfinite(confidence)) fail(Case::invalidSolution);
    // Filled by position, so the order must match the fields of CalibrationPairAggregate; swapping
    // two doubles there would still compile. The clamp matters when weights exceed 1.
    return {key,
            dx.estimate,
            dy.estimate,
            scale,
            rotation.estimate,
            separation.estimate,
            std::clamp(confidence, 0.0, 1.0)};
}

DisplayCalibrationProposal solve(const DisplayCalibrationSession& session,
                                 const std::vector<DisplayCalibrationRound>& rounds,
                                 const DisplaySizes& displaySizes) {
    // Must come first: pairSamples and proposal both depend on a validated session and a size for
    // every display.
    const auto geometries = checkedGeometries(session, rounds, displaySizes);
    const auto samples = pairSamples(session, geometries, displaySizes);
    std::vector<CalibrationPairAggregate> aggregates;
    aggregates.reserve(samples.size());
    // The map yields pairs in ascending key order, so the aggregates' order does not depend on the
    // order of the rounds.
    for (const auto& [key, list] : samples) aggregates.push_back(pairAggregate(key, list));
    // Every round is its own source, duplicates having been refused.
    return proposal(session, aggregates, displaySizes, static_cast<std::int64_t>(rounds.size()));
}

}  // namespace quorvel::DisplayCalibrationSolver
