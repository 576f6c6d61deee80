#pragma once

#include "app/model/layout/display_layout_controller.hpp"

namespace quorvel {

class CalibrationMarkers;
class DisplayLayoutPersistence;
class DisplayLayoutRefresh;
class DisplayRows;

// Another client changed the computer's monitors: the calibration work and
// the head pointer's directions give way, and the receivers' displays are
// arranged anew, or wait while a receiver's display is the main display.
// Main actor only.
class DisplayTopologyChange {
public:
    DisplayTopologyChange(DisplayLayoutController::Delegate& delegate, DisplayRows& rows,
                          DisplayLayoutPersistence& persistence, CalibrationMarkers& markers,
                          DisplayLayoutRefresh& refresh)
        : delegate_(delegate),
          rows_(rows),
          persistence_(persistence),
          markers_(markers),
          refresh_(refresh) {}

    bool managedVirtualDisplayWasPrimary() const { return managedVirtualDisplayWasPrimary_; }
    // Never throws; ends in one status line or none when nothing changed.
    void handle();

private:
    DisplayLayoutController::Delegate& delegate_;
    DisplayRows& rows_;
    DisplayLayoutPersistence& persistence_;
    CalibrationMarkers& markers_;
    DisplayLayoutRefresh& refresh_;
    bool managedVirtualDisplayWasPrimary_ = false;
};

}  // namespace quorvel
