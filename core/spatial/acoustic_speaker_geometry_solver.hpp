#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/listener/acoustic_point_2d.hpp"
#include "core/spatial/acoustic_distance_matrix.hpp"
#include "core/spatial/acoustic_speaker_geometry_proposal.hpp"

namespace quorvel {

// Lays two to four devices out in a plane from their pairwise distances:
// the longest pair is the baseline, every other device is triangulated
// against its two ends, each sign choice of the off-axis heights is scored
// by how well it reproduces every distance, and the best must fit within
// 0.15 and beat the next by more than 0.015. Ties within 1e-12 are broken by
// the pairs' and layouts' text keys, after a canonical start, so the result
// does not depend on the order of the matrix's pairs. Stateless; any thread.
namespace AcousticSpeakerGeometrySolver {

// A device off the baseline before the sign of its height is chosen.
struct CoordinateMagnitude {
    DeviceID deviceID;
    double xMeters = 0;
    double absoluteYMeters = 0;
};

// One complete layout and how well it fits.
struct Candidate {
    std::map<DeviceID, AcousticPoint2D> positions;
    double residual = 0;
};

// Throws AdaptiveAcousticGeometryError.
AcousticSpeakerGeometryProposal solve(const AcousticDistanceMatrix& matrix,
                                      std::uint64_t placementRevision);

// Throws invalidDistanceMatrix or incompleteDistanceMatrix: set session and
// revision, a confidence within 0...1, 2...4 distinct set participants, and
// every unordered pair measured exactly once, 0.03...20 m, confidence
// within 0...1, at least one sample.
void validate(const AcousticDistanceMatrix& matrix, std::uint64_t placementRevision);
// The two devices' upper-case UUID texts, ascending, joined by "|".
std::string pairKey(const AcousticPairDistance& pair);
// The pairs longest first; lengths within 1e-12 m by pair key. Started
// from the pairs sorted by key and moved by a stable insertion, since the
// tolerance makes the precedence go round in a circle for three lengths
// 0.8e-12 m apart whose keys run against them.
std::vector<AcousticPairDistance> orderedPairs(std::vector<AcousticPairDistance> pairs);
// Every layout of the baseline and the magnitudes' sign choices, the first
// device with a height above 1 mm pinned to positive y, layouts with equal
// positions keys dropped.
std::vector<Candidate> candidates(const DeviceID& origin, const DeviceID& onAxis, double baseline,
                                  const std::vector<CoordinateMagnitude>& magnitudes,
                                  const AcousticDistanceMatrix& matrix);
// "UUID:%+.8f:%+.8f" per device in UUID order, joined by "|", written in the
// C locale whatever the process's locale is.
std::string positionsKey(const std::map<DeviceID, AcousticPoint2D>& positions);
// Weighted RMS of (|p − q| − distance) ÷ max(distance, 0.1 m) over the pairs;
// +∞ when a pair's device has no position.
double residual(const std::map<DeviceID, AcousticPoint2D>& positions,
                const AcousticDistanceMatrix& matrix);
// The largest 2-D cross product over the triples of positions (twice a
// triangle's area) ÷ max(baseline², 1e-6).
double planarSpread(const std::map<DeviceID, AcousticPoint2D>& positions, double baseline);
// The candidates best first: lower residual, residuals within 1e-12 by
// positions key; started from the positions-key order and moved by a
// stable insertion.
std::vector<Candidate> rank(std::vector<Candidate> candidates);

}  // namespace AcousticSpeakerGeometrySolver

}  // namespace quorvel
