#pragma once

#include "core/display/display_layout.hpp"
#include "core/spatial/spatial_evidence_source.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// One sensor's observation that display `toDisplayID` lies on `edge` of
// display `fromDisplayID`, with its confidence. Plain value; any thread.
struct SpatialDirectionalEvidence {
    SpatialEvidenceSource source = SpatialEvidenceSource::camera;
    DeviceID fromDisplayID;
    DeviceID toDisplayID;
    DisplayEdge edge = DisplayEdge::right;
    double confidence = 0;

    bool operator==(const SpatialDirectionalEvidence&) const = default;
};

// The user's own statement of the same kind; it needs no confidence.
struct ManualSpatialAnchor {
    DeviceID fromDisplayID;
    DeviceID toDisplayID;
    DisplayEdge edge = DisplayEdge::right;

    bool operator==(const ManualSpatialAnchor&) const = default;
};

QUORVEL_JSON_DECLARE(SpatialDirectionalEvidence);
QUORVEL_JSON_DECLARE(ManualSpatialAnchor);

}  // namespace quorvel
