#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/listener/acoustic_point_2d.hpp"
#include "core/listener/listener_search_region_2d.hpp"
#include "core/spatial/acoustic_range_observation.hpp"
#include "core/spatial/acoustic_room_frame_anchor_evidence.hpp"
#include "core/spatial/acoustic_speaker_geometry_proposal.hpp"
#include "core/spatial/listener_position_proposal.hpp"

namespace quorvel {

// Places the device at the listening position in the frame of a speaker
// geometry proposal from its measured distances to the speakers: two
// speakers give the intersection of two circles (up to two points), three or
// more a weighted least-squares fit refined by at most eight Gauss-Newton
// steps. The fit must agree with the ranges within three times their
// median uncertainty (at least 8 cm). Stateless; any thread.
namespace AdaptiveListenerTrilaterationSolver {

// A speaker whose position is known and its range to the reference device.
struct Anchor {
    AcousticPoint2D position;
    AcousticRangeObservation observation;
};

// Throws AdaptiveAcousticGeometryError, or the search region's own
// ListenerAcousticLocalizationError when the region fails its check.
ListenerPositionProposal solve(
    const AcousticSpeakerGeometryProposal& proposal, const DeviceID& referenceDeviceID,
    std::span<const AcousticRangeObservation> observations,
    const std::optional<ListenerSearchRegion2D>& searchRegion,
    const std::optional<AcousticRoomFrameAnchorEvidence>& roomFrameAnchor);

// The observations, checked and bound to the proposal, each with its
// speaker's position in the chosen handedness.
std::vector<Anchor> anchors(const AcousticSpeakerGeometryProposal& proposal,
                            const DeviceID& referenceDeviceID,
                            std::span<const AcousticRangeObservation> observations,
                            AcousticGeometryHandedness handedness);
// The intersection of the first two anchors' circles, filtered by the
// region: the point left of the direction from the first to the second
// anchor, then, when the circles do not touch in one point, the other.
std::vector<AcousticPoint2D> solveTwoAnchors(
    const std::vector<Anchor>& anchors, const std::optional<ListenerSearchRegion2D>& searchRegion);
// The linearized weighted least-squares start, refined.
AcousticPoint2D solveMultipleAnchors(const std::vector<Anchor>& anchors,
                                     const std::optional<ListenerSearchRegion2D>& searchRegion);
// At most eight weighted Gauss-Newton steps of at most 0.5 m each.
AcousticPoint2D refine(AcousticPoint2D start, const std::vector<Anchor>& anchors);
// √(Σ w (|p − anchor| − range)² ÷ max(Σ w, 0.001)); 0 without anchors.
double weightedResidual(const AcousticPoint2D& point, const std::vector<Anchor>& anchors);
// The largest cross product over anchor triples ÷ max(L², 1e-6), L the
// largest anchor separation.
double anchorSpread(const std::vector<Anchor>& anchors);
// An anchor's weight: its range weight (within 0.01...1) ÷ max(u², 1e-6).
double anchorWeight(const Anchor& anchor);

}  // namespace AdaptiveListenerTrilaterationSolver

}  // namespace quorvel
