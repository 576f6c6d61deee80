#pragma once

namespace quorvel {

// What became of an approved move of a stereo pair's displays to the sides
// of the computer's main display.
enum class SpeakerDisplayPlacementOutcome {
    // The displays moved and the new arrangement was applied and saved.
    moved,
    // A display of the pair has no row (or none that can move): nothing
    // changed.
    missingDisplayRow,
    // The pair's displays mirror the main display: nothing moved.
    mirroredDisplays,
    // The new arrangement could not be applied; the earlier rows are back.
    restored,
    // Neither the new arrangement nor the earlier one could be applied.
    restoreFailed,
};

}  // namespace quorvel
