#pragma once

#include "app/model/layout/display_layout_controller.hpp"
#include "app/model/layout/speaker_display_placement_outcome.hpp"

namespace quorvel {

class CalibrationMarkers;
class DisplayLayoutRefresh;
class DisplayRows;

// The displays of a confirmed stereo pair to the edges a speaker
// identification decided, with the earlier rows put back when the new
// arrangement cannot be applied. Main actor only.
class SpeakerDisplayPlacement {
public:
    SpeakerDisplayPlacement(DisplayLayoutController::Delegate& delegate, DisplayRows& rows,
                            CalibrationMarkers& markers, DisplayLayoutRefresh& refresh)
        : delegate_(delegate), rows_(rows), markers_(markers), refresh_(refresh) {}

    // A rejected decision changes nothing and reports missingDisplayRow.
    SpeakerDisplayPlacementOutcome placeDisplaysAtSpeakerPositions(
        const SpeakerDisplayPlacementDecision& decision,
        SpeakerDisplayPlacementOverwritePolicy policy);

private:
    DisplayLayoutController::Delegate& delegate_;
    DisplayRows& rows_;
    CalibrationMarkers& markers_;
    DisplayLayoutRefresh& refresh_;
};

}  // namespace quorvel
