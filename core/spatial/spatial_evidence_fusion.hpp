#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/spatial/acoustic_order_solution.hpp"
#include "core/spatial/spatial_directional_evidence.hpp"
#include "core/spatial/spatial_fusion_result.hpp"

namespace quorvel {

// Decides which orientation of an acoustic order is the real left-to-right
// one, from camera or nearby-interaction evidence (only pieces of at least
// 0.65 count) and an optional anchor set by the user, which overrides all but
// unanimous, very strong contrary evidence. Uncertainty is a disposition,
// not an error. Stateless; any thread.
namespace SpatialEvidenceFusion {

// Throws SpatialPositioningError: ambiguousTopology for a malformed order,
// invalidDirectionalEvidence for the first bad piece, invalidManualAnchor.
SpatialFusionResult fuse(const AcousticOrderSolution& acousticSolution,
                         std::span<const SpatialDirectionalEvidence> evidence,
                         const std::optional<ManualSpatialAnchor>& manualAnchor);

// −1...1: the confidence-weighted share of evidence consistent with `order`
// less the share against it; 0 without evidence or confidence.
double supportScore(std::span<const SpatialDirectionalEvidence> evidence,
                    const std::vector<DeviceID>& order);
// The acoustic confidence alone without support, else the geometric mean of
// it and the supporting evidence's mean confidence, within 0...1.
double fusedConfidence(std::span<const SpatialDirectionalEvidence> supporting,
                       double acousticConfidence);
// Whether `to` lies on `edge` of `from` along `order` (above counts as left,
// below as right); never for a device missing from the order or for a
// device against itself.
bool isConsistent(const DeviceID& from, const DeviceID& to, DisplayEdge edge,
                  const std::vector<DeviceID>& order);

}  // namespace SpatialEvidenceFusion

}  // namespace quorvel
