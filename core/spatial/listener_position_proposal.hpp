#pragma once

#include <cstdint>
#include <vector>

#include "core/listener/acoustic_point_2d.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// What is still missing before a listener position may be shown for review:
// a choice between two candidates, evidence of which mirror image is the
// real room, or confidence.
enum class ListenerTrilaterationDisposition {
    requiresCandidateSelection,
    requiresRoomFrameAnchor,
    readyForReview,
    insufficientConfidence,
};

QUORVEL_ENUM_NAMES(ListenerTrilaterationDisposition, "requiresCandidateSelection",
                   "requiresRoomFrameAnchor", "readyForReview", "insufficientConfidence");

// Where the device at the listening position stands in the frame of a
// speaker geometry proposal: one or two candidates in the chosen
// handedness, their mirror images, the fit and the confidence. Plain value;
// any thread.
struct ListenerPositionProposal {
    Uuid sessionID;
    DeviceID referenceDeviceID;
    std::uint64_t placementRevision = 0;
    ListenerTrilaterationDisposition disposition =
        ListenerTrilaterationDisposition::requiresRoomFrameAnchor;
    std::vector<AcousticPoint2D> candidates;
    std::vector<AcousticPoint2D> mirroredCandidates;
    // Weighted RMS distance error of the first candidate.
    double residualMeters = 0;
    double confidence = 0;

    bool operator==(const ListenerPositionProposal&) const = default;
};

QUORVEL_JSON_DECLARE(ListenerPositionProposal);

}  // namespace quorvel
