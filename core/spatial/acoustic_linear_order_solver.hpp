#pragma once

#include <vector>

#include "core/spatial/acoustic_distance_matrix.hpp"
#include "core/spatial/acoustic_order_solution.hpp"

namespace quorvel {

// Finds the order in which two to four ranged devices stand on a line: every
// ordering (one of each mirror pair) is laid out along the line by its
// neighbours' distances and scored by how well it reproduces every pair's
// distance; the best must fit within 0.3 and beat the next by more than
// 0.035. Stateless; any thread.
namespace AcousticLinearOrderSolver {

// An ordering with its score.
struct Candidate {
    std::vector<DeviceID> order;
    double fitError = 0;
};

// Throws SpatialPositioningError.
AcousticOrderSolution solve(const AcousticDistanceMatrix& matrix);

// Every ordering of `devices`: for each element in turn, that element
// followed by every ordering of the others (kept in their relative order).
std::vector<std::vector<DeviceID>> permutations(const std::vector<DeviceID>& devices);
// Weighted RMS of | |position difference| − distance | ÷ max(distance, 0.1 m)
// over every pair, the devices placed along the line in `order` by their
// neighbours' distances. Throws incompleteDistanceMatrix when a pair the
// layout needs is missing or a distance is not a finite number above 0.
double fitError(const std::vector<DeviceID>& order, const AcousticDistanceMatrix& matrix);
// Fit errors more than 1e-12 apart: the smaller first; closer ones: the
// lexicographically smaller sequence of device UUIDs first. Not a strict
// weak ordering (three fit errors 0.8e-12 apart whose sequences run against
// them go round in a circle), so it is applied only by `rank`.
bool candidatePrecedes(const Candidate& a, const Candidate& b);
// The candidates best first: put in the order of their device sequences,
// then moved by a stable insertion under `candidatePrecedes`, so the result
// depends on neither the order they came in nor a library sort's handling
// of a precedence that goes round in a circle.
std::vector<Candidate> rank(std::vector<Candidate> candidates);

}  // namespace AcousticLinearOrderSolver

}  // namespace quorvel
