/*
 * Replaces the layout controller's two calibration markers and, on invalidation, also strips
 * calibration from the published display rows and from the saved data. Records made under earlier
 * markers can then be told apart by comparing generations.
 */
#include "app/model/layout/display_layout_controller.hpp"

namespace quorvel {

void DisplayLayoutController::renewCalibrationGenerations() {
    calibrationLayoutGeneration_ = Uuid::random();
    calibrationValidityGeneration_ = Uuid::random();
}

void DisplayLayoutController::invalidateCalibration() {
    // Both markers first: every open transaction and recorded arrangement is
    // stale from here on.
    calibrationLayoutGeneration_ = Uuid::random();
    calibrationValidityGeneration_ = Uuid::random();
    publisher_.publish([](HostPublishedState& state) {
        for (auto& row : state.connectedDisplays) {
            row.calibratedOrigin.reset();
            // A row the user placed by hand keeps its protection mark, though its calibrated
            // origin goes.
            if (row.placementProtection == SpeakerDisplayPlacementProtection::cameraCalibrated)
                row.placementProtection = SpeakerDisplayPlacementProtection::automatic;
        }
    });
    persistence_.removeSavedCalibrations();
}

}  // namespace quorvel
