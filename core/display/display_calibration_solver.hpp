#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/display/display_calibration_error.hpp"
#include "core/display/display_calibration_proposal.hpp"
#include "core/display/display_calibration_round.hpp"
#include "core/display/display_calibration_round_geometry.hpp"
#include "core/display/display_calibration_session.hpp"
#include "core/display/display_layout.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

// Camera-based display placement: validated rounds of display outlines become
// pairwise evidence in logical points, merged robustly per pair, and grown
// from the session's first display into a placement proposal. Every function
// is pure, runs on the caller's thread and holds no state; every failure is
// one DisplayCalibrationError and nothing partial is returned.

namespace quorvel {

// A point of a plane: camera units in a round, logical points in a proposal.
struct CameraCalibrationPoint {
    double x = 0;
    double y = 0;
    bool operator==(const CameraCalibrationPoint&) const = default;
};

struct WeightedCalibrationValue {
    double value = 0;
    double weight = 0;
};

// A robust mean and the share of the total weight it rests on (0...1).
struct RobustCalibrationEstimate {
    double estimate = 0;
    double support = 0;
    bool operator==(const RobustCalibrationEstimate&) const = default;
};

// One observation reduced to its centre, apparent size and tilt.
struct ObservationMetric {
    DeviceID displayID;
    NormalizedCalibrationPoint normalizedCenter;
    CameraCalibrationPoint cameraCenter;
    double apparentWidth = 0;
    double apparentHeight = 0;
    double rotationDegrees = 0;
    double confidence = 0;
};

// A round and the camera that took it: the same round from two cameras is two
// sources.
struct CalibrationRoundSource {
    Uuid roundID;
    DeviceID cameraID;
    auto operator<=>(const CalibrationRoundSource&) const = default;
};

// Session indices of a pair of displays, lowerIndex < upperIndex.
struct CalibrationPairKey {
    std::int64_t lowerIndex = 0;
    std::int64_t upperIndex = 0;
    auto operator<=>(const CalibrationPairKey&) const = default;
};

// One relationship as evidence in logical points, oriented from the lower to
// the upper session index.
struct CalibrationPairSample {
    double logicalDX = 0;
    double logicalDY = 0;
    double relativeScale = 0;
    double relativeRotation = 0;  // degrees
    double separation = 0;        // centre distance in average display sizes
    double weight = 0;
};

// The merged evidence of one pair, in the same orientation.
struct CalibrationPairAggregate {
    CalibrationPairKey key;
    double logicalDX = 0;
    double logicalDY = 0;
    double relativeScale = 0;
    double relativeRotation = 0;
    double separation = 0;
    double confidence = 0;  // 0...1
};

namespace DisplayCalibrationSolver {

// Round geometry. The metric expects an observation that passed the round's
// validation; roundGeometry validates the round itself.
ObservationMetric observationMetric(const DisplayCalibrationObservation& observation,
                                    std::int64_t imageWidth, std::int64_t imageHeight);
DisplayCalibrationRoundGeometry roundGeometry(const DisplayCalibrationRound& round);

// The entry point: every input is checked, then each round's geometry becomes
// pair evidence that is aggregated and placed. `displaySizes` are the logical
// sizes (points) of every session display.
DisplayCalibrationProposal solve(const DisplayCalibrationSession& session,
                                 const std::vector<DisplayCalibrationRound>& rounds,
                                 const DisplaySizes& displaySizes);
CalibrationPairAggregate pairAggregate(const CalibrationPairKey& key,
                                       const std::vector<CalibrationPairSample>& samples);

// Robust statistics. Angles wrap into (-180, 180]; a non-finite angle wraps
// to NaN.
double normalizedDegrees(double degrees);
RobustCalibrationEstimate robustWeightedMean(const std::vector<WeightedCalibrationValue>& values,
                                             double minimumTolerance);
RobustCalibrationEstimate robustCircularMean(const std::vector<WeightedCalibrationValue>& angles,
                                             double minimumTolerance);
// The points' identifiers along the axis in which they spread further (x on
// a tie), then along the other, then in `stableOrder` (unlisted ones last).
// Coordinates within 1e-9 count as equal.
std::vector<DeviceID> orderedDisplayIDs(const std::map<DeviceID, CameraCalibrationPoint>& points,
                                        const std::vector<DeviceID>& stableOrder);

// Placement: grows the arrangement from the session's first display. The
// session must be validated and every display must have a size.
DisplayCalibrationProposal proposal(const DisplayCalibrationSession& session,
                                    const std::vector<CalibrationPairAggregate>& aggregates,
                                    const DisplaySizes& displaySizes,
                                    std::int64_t contributingRoundCount);
// invalidSolution unless both are finite with magnitude at most 1,000,000.
void validateCoordinate(double x, double y);

}  // namespace DisplayCalibrationSolver
}  // namespace quorvel
