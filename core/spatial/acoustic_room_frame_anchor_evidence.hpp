#pragma once

#include <cstdint>

#include "core/spatial/acoustic_geometry_handedness.hpp"
#include "core/spatial/acoustic_room_frame_anchor_source.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// Evidence from outside the sound of which mirror image of one speaker
// geometry proposal is the real room. Plain value; any thread.
struct AcousticRoomFrameAnchorEvidence {
    Uuid sessionID;
    std::uint64_t placementRevision = 0;
    AcousticRoomFrameAnchorSource source = AcousticRoomFrameAnchorSource::manual;
    AcousticGeometryHandedness handedness = AcousticGeometryHandedness::primary;
    double confidence = 0;

    // Throws AdaptiveAcousticGeometryError(invalidObservation) unless the
    // evidence names this proposal's (set) session and (set) placement
    // revision and its confidence lies within 0...1.
    void validate(const Uuid& proposalSessionID, std::uint64_t proposalPlacementRevision) const;

    bool operator==(const AcousticRoomFrameAnchorEvidence&) const = default;
};

QUORVEL_JSON_DECLARE(AcousticRoomFrameAnchorEvidence);

}  // namespace quorvel
