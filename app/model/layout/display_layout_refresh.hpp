#pragma once

#include <map>
#include <vector>

#include "app/model/layout/calibration_primary.hpp"
#include "app/model/layout/display_layout_controller.hpp"
#include "app/model/layout/display_topology_snapshot.hpp"
#include "core/display/display_layout.hpp"

namespace quorvel {

class CalibrationLayoutTransactions;
class CalibrationMarkers;
class DisplayLayoutPersistence;
class DisplayRows;

// The arrangement as the display system took it: every change of the
// arrangement ends in refresh(), which reads the monitors, repairs what no
// longer fits, applies the origins, publishes and saves the rows. Keeps the
// layout and the monitors the last successful refresh saw. Main actor only.
class DisplayLayoutRefresh {
public:
    DisplayLayoutRefresh(const DisplayLayoutController::Services& services,
                         DisplayLayoutController::Delegate& delegate, DisplayRows& rows,
                         DisplayLayoutPersistence& persistence, CalibrationMarkers& markers,
                         const CalibrationLayoutTransactions& transactions)
        : services_(services),
          delegate_(delegate),
          rows_(rows),
          persistence_(persistence),
          markers_(markers),
          transactions_(transactions) {}

    const DisplayLayout& layout() const { return layout_; }
    const std::vector<PhysicalDisplaySnapshot>& physicalDisplayTopology() const {
        return physicalDisplayTopology_;
    }
    DisplayTopologyReading readTopology() const;
    const std::map<DeviceID, ManagedVirtualDisplay>& managedDisplays() const;
    // The main display as a saved calibration names it, now.
    CalibrationPrimary currentCalibrationPrimary() const;

    // Throws the refresh's error; nothing is published or saved then.
    void refresh(const StreamLayoutRefresh& options);
    // The layout is the main display alone.
    void resetToMainDisplay();
    // The receiver's row as it stands, under the current main display.
    void saveDisplayLayout(const DeviceID& receiver);

private:
    const DisplayLayoutController::Services& services_;
    DisplayLayoutController::Delegate& delegate_;
    DisplayRows& rows_;
    DisplayLayoutPersistence& persistence_;
    CalibrationMarkers& markers_;
    const CalibrationLayoutTransactions& transactions_;
    DisplayLayout layout_;
    std::vector<PhysicalDisplaySnapshot> physicalDisplayTopology_;
};

}  // namespace quorvel
