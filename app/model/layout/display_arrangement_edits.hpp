#pragma once

#include <cstdint>
#include <string>

#include "app/model/layout/display_layout_controller.hpp"

namespace quorvel {

class CalibrationMarkers;
class DisplayLayoutRefresh;
class DisplayRows;

// The user's edits of one display's place: its edge, its fine offset and
// their reset. Each refreshes, puts the previous values back when the
// refresh fails, and reports in the status line. Main actor only.
class DisplayArrangementEdits {
public:
    DisplayArrangementEdits(DisplayLayoutController::Delegate& delegate,
                            DisplayLayoutController::SettingsDelegate& settings, DisplayRows& rows,
                            CalibrationMarkers& markers, DisplayLayoutRefresh& refresh)
        : delegate_(delegate),
          settings_(settings),
          rows_(rows),
          markers_(markers),
          refresh_(refresh) {}

    // Sets the refusal text when it answers false.
    bool validateDisplayEdit(const DeviceID& receiver, const std::string& feature);
    void moveDisplay(const DeviceID& receiver, DisplayEdge edge);
    // Steps in points; the page sends 50-point nudges.
    void setDisplayFineOffset(std::int64_t horizontal, std::int64_t vertical,
                              const DeviceID& receiver);
    void resetDisplayPlacement(const DeviceID& receiver);

private:
    struct PositionEdit;
    void runPositionEdit(const DeviceID& receiver, const PositionEdit& edit);

    DisplayLayoutController::Delegate& delegate_;
    DisplayLayoutController::SettingsDelegate& settings_;
    DisplayRows& rows_;
    CalibrationMarkers& markers_;
    DisplayLayoutRefresh& refresh_;
};

}  // namespace quorvel
