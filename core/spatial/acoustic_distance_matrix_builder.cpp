/*
 * Checks a batch of two-way exchanges and condenses it into one distance and confidence per device
 * pair. `build` first validates each exchange in list order and groups the resulting estimates by
 * pair, and only then walks the pairs in participant order. For each pair it splits the estimates
 * by initiator, runs `aggregate` on each direction, and combines the two results. Any fault
 * throws, so a returned table is complete.
 */
#include "core/spatial/acoustic_distance_matrix_builder.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "core/acoustic/spatial_positioning_error.hpp"
#include "core/acoustic/spatial_positioning_limits.hpp"
#include "core/clock/clock_arithmetic.hpp"
#include "core/spatial/positioning_participants.hpp"
#include "core/spatial/spatial_pair_key.hpp"

namespace quorvel::AcousticDistanceMatrixBuilder {

namespace {

using Error = SpatialPositioningError;
using Case = SpatialPositioningErrorCase;

constexpr double kOutlierMADFactor = 3.5;
// Keeps the cut usable when the estimates nearly coincide: a MAD of 0 would otherwise reject
// everything not exactly at the median.
constexpr double kMinimumOutlierThresholdMeters = 0.04;
constexpr double kMinimumEstimateWeight = 0.001;
constexpr double kRelativeDirectionTolerance = 0.25;
constexpr double kMinimumDirectionToleranceMeters = 0.2;

bool isParticipant(std::span<const DeviceID> participants, const DeviceID& id) {
    return std::find(participants.begin(), participants.end(), id) != participants.end();
}

}  // namespace

// Distances 1.00, 1.02 and 1.50 have the median 1.02 and the deviations 0.02, 0 and 0.48. Their
// MAD is 0.02, the threshold 0.07, so 1.50 is dropped and the confidence is scaled by 2/3.
std::pair<double, double> aggregate(std::span<const AcousticRangeEstimate> estimates) {
    std::vector<double> distances;
    distances.reserve(estimates.size());
    for (const auto& estimate : estimates) distances.push_back(estimate.distanceMeters);
    const double center = median(distances);
    std::vector<double> deviations;
    deviations.reserve(distances.size());
    for (const double d : distances) deviations.push_back(std::fabs(d - center));
    const double threshold =
        std::max(kOutlierMADFactor * median(deviations), kMinimumOutlierThresholdMeters);
    double weighted = 0;
    double weights = 0;
    double confidences = 0;
    std::size_t inliers = 0;
    for (const auto& estimate : estimates) {
        // The negated test also drops an estimate whose distance is not a number.
        if (!(std::fabs(estimate.distanceMeters - center) <= threshold)) continue;
        // The floor keeps the sum of weights above zero for the division below. It shapes the
        // distance only; the reported confidence averages the raw values.
        const double weight = estimate.confidence > kMinimumEstimateWeight ? estimate.confidence
                                                                           : kMinimumEstimateWeight;
        weighted += estimate.distanceMeters * weight;
        weights += weight;
        confidences += estimate.confidence;
        ++inliers;
    }
    // The median itself is always within its own threshold, so there is at
    // least one inlier.
    const double meanConfidence = confidences / static_cast<double>(inliers);
    const double share = static_cast<double>(inliers) / static_cast<double>(estimates.size());
    return {weighted / weights, std::clamp(meanConfidence * share, 0.0, 1.0)};
}

AcousticDistanceMatrix build(const Uuid& sessionID, std::span<const DeviceID> participantIDs,
                             std::span<const BidirectionalAcousticExchange> exchanges) {
    validatePositioningParticipants(sessionID, participantIDs);
    if (exchanges.size() >
        static_cast<std::size_t>(SpatialPositioningLimits::maximumExchangeCount)) {
        throw Error(Case::tooManyExchanges);
    }
    std::map<SpatialPairKey, std::vector<AcousticRangeEstimate>> estimates;
    std::set<Uuid> challenges;
    for (const auto& exchange : exchanges) {
        exchange.validate();
        if (exchange.sessionID != sessionID) throw Error(Case::invalidSessionID);
        if (!isParticipant(participantIDs, exchange.initiatorID) ||
            !isParticipant(participantIDs, exchange.responderID)) {
            throw Error(Case::unknownParticipant);
        }
        // The set spans all pairs, so a challenge cannot be used again even between two other
        // devices.
        if (!challenges.insert(exchange.challengeID).second) throw Error(Case::duplicateChallenge);
        // Both directions of a pair are gathered under one key here and separated by initiator
        // further down.
        estimates[SpatialPairKey::of(exchange.initiatorID, exchange.responderID)].push_back(
            AcousticRangingEstimator::estimate(exchange));
    }

    AcousticDistanceMatrix matrix{sessionID, {participantIDs.begin(), participantIDs.end()}, {}, 0};
    const std::size_t n = participantIDs.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const auto found =
                estimates.find(SpatialPairKey::of(participantIDs[i], participantIDs[j]));
            // Every pair needs data: with three participants, exchanges for (0,1) and (0,2) alone
            // fail at (1,2).
            if (found == estimates.end()) throw Error(Case::incompleteDistanceMatrix);
            std::vector<AcousticRangeEstimate> forward;
            std::vector<AcousticRangeEstimate> backward;
            for (const auto& estimate : found->second) {
                (estimate.initiatorID == participantIDs[i] ? forward : backward)
                    .push_back(estimate);
            }
            constexpr auto fewest =
                static_cast<std::size_t>(SpatialPositioningLimits::minimumSamplesPerDirection);
            // Must come before `aggregate`, which needs at least one estimate to take a median and
            // divide by the inlier count.
            if (forward.size() < fewest || backward.size() < fewest) {
                throw Error(Case::missingBidirectionalSamples);
            }
            const auto [f, cf] = aggregate(forward);
            const auto [b, cb] = aggregate(backward);
            const double mean = (f + b) * 0.5;
            const double disagreement = std::fabs(f - b);
            // The fixed 0.2 m governs for means below 0.8 m, where a quarter of the mean would be
            // smaller.
            const double tolerance =
                std::max(kRelativeDirectionTolerance * mean, kMinimumDirectionToleranceMeters);
            if (disagreement > tolerance) throw Error(Case::inconsistentBidirectionalRange);
            // Falls linearly from 1 for equal directions to 0 at the tolerance. With 1.9 m and 2.1
            // m the mean is 2.0, the tolerance 0.5 and the agreement 0.6; direction confidences of
            // 0.9 and 0.4 then give 0.6 × 0.6 = 0.36.
            const double agreement = std::clamp(1 - disagreement / tolerance, 0.0, 1.0);
            matrix.pairs.push_back({participantIDs[i], participantIDs[j], mean,
                                    std::clamp(agreement * std::sqrt(cf * cb), 0.0, 1.0),
                                    static_cast<std::int64_t>(forward.size() + backward.size())});
        }
    }
    if (matrix.pairs.size() != n * (n - 1) / 2) throw Error(Case::incompleteDistanceMatrix);
    if (!matrix.pairs.empty()) {
        // Seeded from the first pair because the field starts at 0, which would hold the minimum
        // at 0.
        matrix.confidence = matrix.pairs.front().confidence;
        for (const auto& pair : matrix.pairs)
            matrix.confidence = std::min(matrix.confidence, pair.confidence);
    }
    return matrix;
}

}  // namespace quorvel::AcousticDistanceMatrixBuilder
