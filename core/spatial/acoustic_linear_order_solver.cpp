#include "core/spatial/acoustic_linear_order_solver.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/acoustic/spatial_positioning_error.hpp"
#include "core/spatial/positioning_participants.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(AcousticOrderSolution, primaryOrder, mirroredOrder, normalizedFitError,
                    confidence)

namespace AcousticLinearOrderSolver {

namespace {

using Error = SpatialPositioningError;
using Case = SpatialPositioningErrorCase;

constexpr double kTieWindow = 1e-12;
constexpr double kMinimumResidualDistanceMeters = 0.1;
constexpr double kMinimumPairWeight = 0.05;
constexpr double kMaximumFitError = 0.3;
constexpr double kMinimumFitGap = 0.035;

}  // namespace

std::vector<std::vector<DeviceID>> permutations(const std::vector<DeviceID>& devices) {
    if (devices.size() < 2) return {devices};
    std::vector<std::vector<DeviceID>> result;
    for (std::size_t k = 0; k < devices.size(); ++k) {
        std::vector<DeviceID> rest;
        rest.reserve(devices.size() - 1);
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (i != k) rest.push_back(devices[i]);
        }
        for (auto& tail : permutations(rest)) {
            tail.insert(tail.begin(), devices[k]);
            result.push_back(std::move(tail));
        }
    }
    return result;
}

double fitError(const std::vector<DeviceID>& order, const AcousticDistanceMatrix& matrix) {
    std::map<DeviceID, double> positions;
    if (!order.empty()) positions[order.front()] = 0;
    for (std::size_t i = 1; i < order.size(); ++i) {
        const auto neighbour = matrix.pair(order[i - 1], order[i]);
        if (!neighbour) throw Error(Case::incompleteDistanceMatrix);
        positions[order[i]] = positions[order[i - 1]] + neighbour->distanceMeters;
    }
    double weightedSquares = 0;
    double weights = 0;
    for (const auto& pair : matrix.pairs) {
        const auto first = positions.find(pair.firstID);
        const auto second = positions.find(pair.secondID);
        if (first == positions.end() || second == positions.end()) {
            throw Error(Case::incompleteDistanceMatrix);
        }
        const double d = pair.distanceMeters;
        // A distance that is not a finite number above zero places nothing.
        if (!(d > 0) || !std::isfinite(d)) throw Error(Case::incompleteDistanceMatrix);
        const double residual = std::fabs(std::fabs(second->second - first->second) - d) /
                                std::max(d, kMinimumResidualDistanceMeters);
        // A confidence that is not a number counts as the floor.
        const double weight =
            pair.confidence > kMinimumPairWeight ? pair.confidence : kMinimumPairWeight;
        weightedSquares += weight * residual * residual;
        weights += weight;
    }
    return std::sqrt(weightedSquares / weights);
}

bool candidatePrecedes(const Candidate& a, const Candidate& b) {
    if (std::fabs(a.fitError - b.fitError) > kTieWindow) return a.fitError < b.fitError;
    return std::lexicographical_compare(a.order.begin(), a.order.end(), b.order.begin(),
                                        b.order.end());
}

std::vector<Candidate> rank(std::vector<Candidate> candidates) {
    // Device sequences are distinct, so this canonical start is a strict
    // order and independent of how the candidates came in.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.order < b.order; });
    // An entry moves left while it precedes its neighbour: this stays
    // within the list and ends whatever the precedence does.
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        for (std::size_t j = i; j > 0 && candidatePrecedes(candidates[j], candidates[j - 1]); --j) {
            std::swap(candidates[j], candidates[j - 1]);
        }
    }
    return candidates;
}

AcousticOrderSolution solve(const AcousticDistanceMatrix& matrix) {
    validatePositioningParticipants(matrix.sessionID, matrix.participantIDs);
    const std::size_t n = matrix.participantIDs.size();
    if (matrix.pairs.size() != n * (n - 1) / 2) throw Error(Case::incompleteDistanceMatrix);
    // A hand-made table whose own confidence is out of range would give a
    // confidence out of range.
    if (!(matrix.confidence >= 0 && matrix.confidence <= 1)) {
        throw Error(Case::incompleteDistanceMatrix);
    }
    std::vector<Candidate> candidates;
    for (auto& order : permutations(matrix.participantIDs)) {
        // One of each mirror pair: the one whose first device is smaller.
        if (!(order.front() < order.back())) continue;
        const double fit = fitError(order, matrix);
        candidates.push_back({std::move(order), fit});
    }
    const auto ranked = rank(std::move(candidates));
    // Written so that a fit error that is not a number is refused too.
    if (ranked.empty() || !(ranked.front().fitError <= kMaximumFitError)) {
        throw Error(Case::ambiguousTopology);
    }
    const auto& best = ranked.front();
    if (ranked.size() >= 2 && !(ranked[1].fitError > best.fitError + kMinimumFitGap)) {
        throw Error(Case::ambiguousTopology);
    }
    AcousticOrderSolution solution;
    solution.primaryOrder = best.order;
    solution.mirroredOrder.assign(best.order.rbegin(), best.order.rend());
    solution.normalizedFitError = best.fitError;
    solution.confidence =
        std::min(std::clamp(1 - best.fitError / kMaximumFitError, 0.0, 1.0), matrix.confidence);
    return solution;
}

}  // namespace AcousticLinearOrderSolver

}  // namespace quorvel
