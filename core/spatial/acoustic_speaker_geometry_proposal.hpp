#pragma once

#include <cstdint>
#include <vector>

#include "core/spatial/acoustic_geometry_dimensionality.hpp"
#include "core/spatial/acoustic_relative_position_2d.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// Where two to four ranged devices stand in a plane, in the frame of their
// longest pair (its first device at the origin, its second on the positive
// x axis), together with the mirror image across that baseline, since
// distances alone cannot tell the two apart. Plain value; any thread.
struct AcousticSpeakerGeometryProposal {
    Uuid sessionID;
    std::uint64_t placementRevision = 0;
    // The device at the origin, then the one on the x axis.
    std::vector<DeviceID> baselineAnchorIDs;
    // One per participant, in the matrix's participant order.
    std::vector<AcousticRelativePosition2D> primaryPositions;
    // The same, every y negated.
    std::vector<AcousticRelativePosition2D> mirroredPositions;
    AcousticGeometryDimensionality dimensionality = AcousticGeometryDimensionality::baselineOnly;
    double normalizedResidual = 0;
    double confidence = 0;

    bool operator==(const AcousticSpeakerGeometryProposal&) const = default;
};

QUORVEL_JSON_DECLARE(AcousticSpeakerGeometryProposal);

}  // namespace quorvel
