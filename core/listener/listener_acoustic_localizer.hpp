#pragma once

#include <span>
#include <vector>

#include "core/listener/acoustic_point_2d.hpp"
#include "core/listener/listener_acoustic_direction_estimator.hpp"
#include "core/listener/listener_localization_messages.hpp"
#include "core/listener/listener_microphone_placement.hpp"

// The full solver of listener localization: two to five microphones' arrival
// times and known positions give a direction hint (two microphones) or a
// position searched over the request's region, graded by residual, edge
// distance, microphone geometry and the weakest observation. Stateless; any
// thread.

namespace quorvel::ListenerAcousticLocalizer {

// One microphone: where it is, what it heard, how far that can be trusted.
struct Entry {
    ListenerMicrophonePlacement placement;
    ListenerArrivalObservation observation;
    double quality = 0;
};

// A microphone other than the reference, against the reference.
struct RelativeEntry {
    Entry entry;
    // How much farther the sound travelled to this microphone than to the
    // reference; negative when less.
    double observedPathDifferenceMeters = 0;
    // The smaller of the two qualities, never below 0.01.
    double weight = 0;
};

struct SearchResult {
    double xMeters = 0;
    double yMeters = 0;
    double residualMeters = 0;
};

// The order of `placements` picks the reference among equal qualities and
// orders `participantIDs`; the order of `observations` only decides which
// fault is reported first. Throws ListenerAcousticLocalizationError: the
// request's, placements' and observations' own checks, then
// invalidParticipantCount, duplicateParticipant, invalidIdentifier (another
// attempt), participantMismatch, stalePlacementRevision,
// impossibleArrivalDifference (a path difference beyond the spacing + 0.2 m)
// and ambiguousMicrophoneGeometry. Weak evidence lowers the confidence.
ListenerLocalizationEstimate estimate(const ListenerLocalizationRequest& request,
                                      std::span<const ListenerMicrophonePlacement> placements,
                                      std::span<const ListenerArrivalObservation> observations);

// 0...1 from the widest triangle against the widest spread; microphones on
// one line (or all in one spot) throw ambiguousMicrophoneGeometry.
double microphoneGeometryScore(std::span<const AcousticPoint2D> positions);

// The region's point whose distance differences best explain the observed
// path differences: a 41 × 41 grid, then twelve passes of neighbour steps.
// Always inside the region; never fails.
SearchResult searchPosition(double minimumX, double maximumX, double minimumY, double maximumY,
                            const Entry& reference, std::span<const RelativeEntry> others);

// 0.4 on the region's boundary, 1 from 8 % of the span inward.
double edgeMarginScore(double x, double y, double minimumX, double maximumX, double minimumY,
                       double maximumY);

}  // namespace quorvel::ListenerAcousticLocalizer
