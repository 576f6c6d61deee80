#pragma once

#include "core/support/uuid.hpp"

namespace quorvel {

class DisplayLayoutPersistence;
class DisplayRows;

// The two markers that tell recorded calibration work whether the
// arrangement changed under it (the layout generation) or the calibration
// itself went (the validity generation), and the throwing away of a
// calibration everywhere. Main actor only.
class CalibrationMarkers {
public:
    CalibrationMarkers(DisplayRows& rows, DisplayLayoutPersistence& persistence)
        : rows_(rows), persistence_(persistence) {}

    const Uuid& layoutGeneration() const { return layoutGeneration_; }
    const Uuid& validityGeneration() const { return validityGeneration_; }
    // Renewed whenever a layout changes outside a calibration transaction.
    void renewLayoutGeneration();
    // Both, the layout's first.
    void renewGenerations();
    // Both markers, the rows' calibrated origins and the saved calibrations.
    void invalidateCalibration();

private:
    DisplayRows& rows_;
    DisplayLayoutPersistence& persistence_;
    Uuid layoutGeneration_ = Uuid::random();
    Uuid validityGeneration_ = Uuid::random();
};

}  // namespace quorvel
