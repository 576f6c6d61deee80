#pragma once

#include <vector>

#include "core/spatial/spatial_evidence_source.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// What the caller of the evidence fusion does next: show the order for
// review, ask the user for an anchor, or tell why neither is possible yet.
enum class SpatialFusionDisposition {
    readyForReview,
    requiresManualAnchor,
    insufficientConfidence,
    conflictingEvidence,
};

QUORVEL_ENUM_NAMES(SpatialFusionDisposition, "readyForReview", "requiresManualAnchor",
                   "insufficientConfidence", "conflictingEvidence");

// The chosen left-to-right order of the displays, the other orientation, the
// confidence, and every source that contributed (each once, sorted by its
// case name). Plain value; any thread.
struct SpatialFusionResult {
    SpatialFusionDisposition disposition = SpatialFusionDisposition::requiresManualAnchor;
    std::vector<DeviceID> orderedDisplayIDs;
    std::vector<DeviceID> mirroredDisplayIDs;
    double confidence = 0;
    std::vector<SpatialEvidenceSource> sources;

    bool operator==(const SpatialFusionResult&) const = default;
};

QUORVEL_JSON_DECLARE(SpatialFusionResult);

}  // namespace quorvel
