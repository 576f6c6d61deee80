/*
 * Defines the JSON fields of room-frame evidence and checks that a piece of evidence belongs to
 * the proposal it is offered for.
 */
#include "core/spatial/acoustic_room_frame_anchor_evidence.hpp"

#include "core/spatial/adaptive_acoustic_geometry_error.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(AcousticRoomFrameAnchorEvidence, sessionID, placementRevision, source,
                    handedness, confidence)

void AcousticRoomFrameAnchorEvidence::validate(const Uuid& proposalSessionID,
                                               std::uint64_t proposalPlacementRevision) const {
    // Stated as what must hold, so a NaN confidence, which fails both comparisons, is rejected
    // too.
    const bool holds = !sessionID.isZero() && sessionID == proposalSessionID &&
                       placementRevision != 0 && placementRevision == proposalPlacementRevision &&
                       confidence >= 0 && confidence <= 1;
    if (!holds) {
        throw AdaptiveAcousticGeometryError(AdaptiveAcousticGeometryErrorCase::invalidObservation);
    }
}

}  // namespace quorvel
