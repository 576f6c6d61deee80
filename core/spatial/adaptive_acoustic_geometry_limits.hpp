/*
 * Holds compile-time constants with no behaviour of their own, so changing a value moves the
 * accept-or-refuse decisions of the solvers that read it. The listener trilateration solver
 * imports the whole namespace with a using-directive and reads the names unqualified. Lengths are
 * in metres, while spreads have no unit because an area is divided by a squared length.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

// The accepted ranges of range observations and speaker distance matrices,
// and the thresholds of the speaker geometry and listener trilateration
// solvers.
namespace AdaptiveAcousticGeometryLimits {
// Observations and matrix pairs.
inline constexpr double minimumDistanceMeters = 0.03;
inline constexpr double maximumDistanceMeters = 20;
inline constexpr double minimumUncertaintyMeters = 0.001;
inline constexpr double maximumUncertaintyMeters = 2;
inline constexpr double minimumSignalToNoiseRatioDB = -20;
inline constexpr double maximumSignalToNoiseRatioDB = 120;
inline constexpr std::size_t minimumRouteFingerprintByteCount = 1;
inline constexpr std::size_t maximumRouteFingerprintByteCount = 128;
inline constexpr std::size_t minimumParticipantCount = 2;
inline constexpr std::size_t maximumParticipantCount = 4;
inline constexpr std::int64_t minimumPairSampleCount = 1;

// Speaker geometry.
inline constexpr double tieWindow = 1e-12;
inline constexpr double triangulationTolerance = 0.01;
inline constexpr double minimumTriangulationToleranceSquareMeters = 0.0025;
inline constexpr double zeroHeightMeters = 0.001;
inline constexpr double minimumResidualDistanceMeters = 0.1;
inline constexpr double minimumPairWeight = 0.05;
inline constexpr double maximumSpeakerResidual = 0.15;
inline constexpr double speakerAmbiguityMargin = 0.015;
inline constexpr double planarSpreadThreshold = 0.01;
inline constexpr double planarSpreadGain = 4;
inline constexpr double linearGeometryFactor = 0.55;
inline constexpr double baselineOnlyGeometryFactor = 0.45;
// Shared by both solvers: the listener's anchor spread divides by it too, so tuning it for speaker
// layouts also changes which anchor sets count as degenerate.
inline constexpr double minimumSpreadDenominator = 1e-6;

// Listener trilateration.
inline constexpr double minimumAnchorSeparationMeters = 0.001;
inline constexpr double secondCandidateHeightMeters = 0.001;
// Applies only while the two ranges' summed uncertainty is at most 0.01; above that the sum itself
// sets the floor.
inline constexpr double intersectionFloorSquareMeters = 0.01;
inline constexpr double anchorSpreadThreshold = 0.01;
inline constexpr double leastSquaresDeterminant = 1e-9;
inline constexpr double refinementDeterminant = 1e-12;
inline constexpr int maximumRefinementSteps = 8;
// Together with the eight-step limit this keeps a refined point within 4 m of its start.
inline constexpr double maximumRefinementStepMeters = 0.5;
inline constexpr double refinementStopMeters = 1e-5;
inline constexpr double minimumRefinementDistanceMeters = 0.0001;
inline constexpr double minimumAnchorWeightFactor = 0.01;
// The square of 1 mm, so the smallest accepted uncertainty sits exactly on this floor and an
// anchor's weight cannot exceed 1e6.
inline constexpr double minimumSquaredUncertainty = 1e-6;
inline constexpr double minimumWeightSum = 0.001;
inline constexpr double rangeToleranceUncertaintyFactor = 3;
// Takes over from the uncertainty factor when the median uncertainty is below about 0.027 m, since
// 3 × 0.02 would allow only 0.06.
inline constexpr double minimumRangeToleranceMeters = 0.08;
inline constexpr double reviewConfidence = 0.65;
}  // namespace AdaptiveAcousticGeometryLimits

}  // namespace quorvel
