#pragma once

#include <vector>

#include "app/model/layout/display_layout_controller.hpp"

namespace quorvel {

class DisplayArrangementEdits;
class DisplayRows;

// A receiver's display settings: the modes its description and quality
// profile allow, the user's choice of mode and quality cap, and the rebuild
// of its display and stream when the description, the mode or the profile
// changed. Main actor only.
class DisplayModeSelection {
public:
    DisplayModeSelection(DisplayLayoutController::SettingsDelegate& settings, DisplayRows& rows,
                         DisplayArrangementEdits& edits)
        : settings_(settings), rows_(rows), edits_(edits) {}

    std::vector<DisplayModeOption> displayModeOptions(const DeviceID& receiver) const;
    void setReceiverDisplayMode(const DeviceID& receiver, const DisplayMode& mode);
    void setQualityCap(StreamQualityProfile profile, const DeviceID& receiver);
    // Never throws; every outcome is a status line.
    void handleDisplayConfigurationChange(const DeviceID& receiver,
                                          const ReceiverDescriptor& descriptor);

private:
    DisplayLayoutController::SettingsDelegate& settings_;
    DisplayRows& rows_;
    DisplayArrangementEdits& edits_;
};

}  // namespace quorvel
