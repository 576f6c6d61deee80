#pragma once

#include <span>
#include <utility>

#include "core/acoustic/acoustic_ranging_estimator.hpp"
#include "core/acoustic/bidirectional_acoustic_exchange.hpp"
#include "core/spatial/acoustic_distance_matrix.hpp"

namespace quorvel {

// Turns a batch of two-way exchanges among two to four devices, each pair
// ranged at least twice in each direction, into one table of pair
// distances: each direction's estimates are fused robustly (median, MAD
// outlier cut, confidence-weighted mean), and the two directions must agree
// within a quarter of their mean (at least 0.2 m). The first faulty
// exchange or pair ends the build with its SpatialPositioningError; no
// partial table is returned. Stateless; any thread.
namespace AcousticDistanceMatrixBuilder {

// Throws SpatialPositioningError.
AcousticDistanceMatrix build(const Uuid& sessionID, std::span<const DeviceID> participantIDs,
                             std::span<const BidirectionalAcousticExchange> exchanges);

// One direction's estimates (at least one) fused into a distance and a
// confidence. Inliers lie within max(3.5 × MAD, 0.04 m) of the median;
// their confidences weigh the mean (at least 0.001 each), and the share of
// inliers scales the confidence.
std::pair<double, double> aggregate(std::span<const AcousticRangeEstimate> estimates);

}  // namespace AcousticDistanceMatrixBuilder

}  // namespace quorvel
