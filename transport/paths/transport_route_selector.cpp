/*
 * Ranks the routes to a peer by a score that starts at the link kind's priority and loses points
 * for poor health. Unusable routes are dropped first, then the rest are sorted by rounded score,
 * link priority and identifier. Scoring depends only on the candidate passed in, so the same input
 * gives the same order.
 */
#include "transport/paths/transport_route_selector.hpp"

#include <algorithm>
#include <cmath>

#include "core/support/localized_standard_compare.hpp"

namespace quorvel {
namespace {

// The cap bounds what one bad measurement can cost: at weight 0.75 and cap 200, a round trip of 40
// ms costs 30 points and one of 900 ms costs 150. Infinity costs nothing rather than the cap, and
// dropping NaN here keeps the score finite for the rounding in scoreKey().
double penalty(const std::optional<double>& measurement, double weight, double cap) {
    if (!measurement || !std::isfinite(*measurement) || *measurement < 0) return 0;
    return weight * std::min(*measurement, cap);
}

// Scores are compared at a resolution of 0.0001. Comparing "within 0.0001
// means equal" is not transitive (a≈b, b≈c, a>c), which std::stable_sort must
// not be given; rounding to a grid keeps the intent and is a strict weak order.
long long scoreKey(double score) {
    // For example, 812.5 and 812.50004 both become 8125000 and tie, so the link priority decides
    // between them.
    return std::llround(score * 10'000.0);
}

}  // namespace

TransportPathHealth TransportPathHealth::make(std::optional<double> roundTripMilliseconds,
                                              std::optional<double> jitterMilliseconds,
                                              std::optional<double> packetLossPercent,
                                              int recentFailureCount, bool isConstrained,
                                              bool isExpensive) {
    return TransportPathHealth{roundTripMilliseconds, jitterMilliseconds,
                               packetLossPercent,     std::max(recentFailureCount, 0),
                               isConstrained,         isExpensive};
}

double TransportRouteSelector::score(const TransportRouteCandidate& candidate) {
    const auto& health = candidate.health;
    double score = static_cast<double>(routePriority(candidate.linkKind));
    if (health.isConstrained) score -= 180;
    if (health.isExpensive) score -= 80;
    score -= penalty(health.roundTripMilliseconds, 0.75, 200);
    score -= penalty(health.jitterMilliseconds, 2, 100);
    score -= penalty(health.packetLossPercent, 4, 100);
    // Clamped again because a health value can be built without make(). Five failures cost 450
    // points, and further ones add nothing.
    score -= 90.0 * std::clamp(health.recentFailureCount, 0, 5);
    return score;
}

std::vector<TransportRouteCandidate> TransportRouteSelector::orderedCandidates(
    const std::vector<TransportRouteCandidate>& candidates, TransportPurpose purpose) {
    struct Keyed {
        long long score;
        int priority;
        const TransportRouteCandidate* candidate;
    };
    // Holds pointers into the caller's vector, so sorting moves small records instead of strings.
    // The score is computed once per route, not at each comparison.
    std::vector<Keyed> usable;
    for (const auto& candidate : candidates) {
        if (!candidate.isAvailable) continue;
        if (purpose == TransportPurpose::realtimeDisplayAndAudio &&
            candidate.linkKind == LinkKind::bluetoothAssisted) {
            continue;
        }
        usable.push_back(
            {scoreKey(score(candidate)), routePriority(candidate.linkKind), &candidate});
    }
    std::stable_sort(usable.begin(), usable.end(), [](const Keyed& a, const Keyed& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.priority != b.priority) return a.priority > b.priority;
        // Routes that tie here as well keep their input order, because the sort is stable.
        return localizedStandardCompare(a.candidate->identifier, b.candidate->identifier) < 0;
    });
    std::vector<TransportRouteCandidate> ordered;
    ordered.reserve(usable.size());
    for (const auto& keyed : usable) ordered.push_back(*keyed.candidate);
    return ordered;
}

}  // namespace quorvel
