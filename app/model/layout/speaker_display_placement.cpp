// The displays of a confirmed stereo pair go to the left and right edges of
// the computer's main display. A placement the user arranged or a camera
// measured is replaced only when the user approved replacing it: without
// that approval such a row is never moved, reset or saved again, even when
// the decision was taken on rows that have changed since.
#include "app/model/layout/speaker_display_placement.hpp"

#include <vector>

#include "app/model/layout/calibration_markers.hpp"
#include "app/model/layout/display_layout_refresh.hpp"
#include "app/model/layout/display_rows.hpp"

namespace quorvel {

SpeakerDisplayPlacementOutcome SpeakerDisplayPlacement::placeDisplaysAtSpeakerPositions(
    const SpeakerDisplayPlacementDecision& decision,
    SpeakerDisplayPlacementOverwritePolicy policy) {
    using Outcome = SpeakerDisplayPlacementOutcome;
    const auto* apply = std::get_if<SpeakerDisplayPlacementDecision::Apply>(&decision.value);
    if (apply == nullptr) return Outcome::missingDisplayRow;
    const bool approved =
        policy != SpeakerDisplayPlacementOverwritePolicy::preserveProtectedPlacement;

    std::vector<SpeakerDisplayPlacementAssignment> moves;
    bool mirrored = false;
    for (const auto& assignment : apply->proposal.assignments) {
        const ConnectedDisplaySummary* row = rows_.find(assignment.deviceID);
        // A display that left since the decision: the pair's sides would
        // disagree, so neither moves.
        if (row == nullptr) return Outcome::missingDisplayRow;
        // A mirror shows the main display itself and has no side to go to.
        if (row->presentationMode != DisplayPresentationMode::extended) {
            mirrored = true;
            continue;
        }
        if (!approved && row->placementProtection != SpeakerDisplayPlacementProtection::automatic)
            continue;
        moves.push_back(assignment);
    }
    if (moves.empty()) return mirrored ? Outcome::mirroredDisplays : Outcome::missingDisplayRow;

    const std::vector<ConnectedDisplaySummary> kept = rows_.all();
    for (const auto& move : moves) {
        const std::int64_t order = DisplayTopologySnapshot::nextDisplayPlacementIndex(
            rows_.all(), move.edge, move.deviceID);
        // Each display hangs on the main display; the refresh then chains the
        // displays of one edge in their order, so one placed after others
        // already there hangs on the last of them.
        rows_.edit(move.deviceID, [&](ConnectedDisplaySummary& row) {
            row.edge = move.edge;
            row.offsetX = 0;
            row.offsetY = 0;
            row.calibratedOrigin.reset();
            row.placementProtection = SpeakerDisplayPlacementProtection::automatic;
            row.layoutOrder = order;
            row.anchorID = delegate_.hostID();
        });
    }
    try {
        if (approved) {
            refresh_.refresh(StreamLayoutRefresh{false, true, false, false, false});
            refresh_.refresh(StreamLayoutRefresh{false, true, true, false, true});
        } else {
            // The protected rows keep their offsets and origins: a refresh
            // that would have to reset one fails instead, and only the moved
            // rows are saved.
            refresh_.refresh(StreamLayoutRefresh{false, false, false, true, false});
            for (const auto& move : moves) refresh_.saveDisplayLayout(move.deviceID);
        }
    } catch (const std::exception&) {
        rows_.editAll([&](std::vector<ConnectedDisplaySummary>& rows) { rows = kept; });
        try {
            refresh_.refresh(StreamLayoutRefresh{false, false, false, true, true});
        } catch (const std::exception&) {
            return Outcome::restoreFailed;
        }
        return Outcome::restored;
    }
    // Only a camera's measurement that was replaced makes the recorded
    // calibration stale; a manual place never was one.
    if (apply->proposal.replacesCameraCalibratedPlacement()) {
        markers_.renewGenerations();
    } else {
        markers_.renewLayoutGeneration();
    }
    return Outcome::moved;
}

}  // namespace quorvel
