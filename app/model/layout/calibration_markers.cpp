/*
 * Renews the random markers that open calibration transactions compare against, and throws a
 * calibration away in the rows and in saved data.
 */
#include "app/model/layout/calibration_markers.hpp"

#include "app/model/layout/display_layout_persistence.hpp"
#include "app/model/layout/display_rows.hpp"

namespace quorvel {

// The validity marker stays, so a transaction can tell a moved arrangement from a lost
// calibration.
void CalibrationMarkers::renewLayoutGeneration() {
    layoutGeneration_ = Uuid::random();
}

void CalibrationMarkers::renewGenerations() {
    layoutGeneration_ = Uuid::random();
    validityGeneration_ = Uuid::random();
}

void CalibrationMarkers::invalidateCalibration() {
    // Both markers first: every open transaction and recorded arrangement is
    // stale from here on.
    layoutGeneration_ = Uuid::random();
    validityGeneration_ = Uuid::random();
    rows_.editAll([](std::vector<ConnectedDisplaySummary>& rows) {
        for (auto& row : rows) {
            row.calibratedOrigin.reset();
            // Only the camera's own mark falls back to automatic; userCustomized survives.
            if (row.placementProtection == SpeakerDisplayPlacementProtection::cameraCalibrated)
                row.placementProtection = SpeakerDisplayPlacementProtection::automatic;
        }
    });
    persistence_.removeSavedCalibrations();
}

}  // namespace quorvel
