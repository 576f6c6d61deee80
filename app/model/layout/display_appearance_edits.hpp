#pragma once

#include <functional>
#include <optional>

#include "app/model/layout/display_layout_controller.hpp"

namespace quorvel {

class DisplayLayoutPersistence;
class DisplayRows;

// The user's edits of one display's appearance: one field a step at a time,
// held at its range, then published, saved and sent; the reset gives the
// neutral appearance. Main actor only.
class DisplayAppearanceEdits {
public:
    DisplayAppearanceEdits(DisplayLayoutController::Delegate& delegate, DisplayRows& rows,
                           DisplayLayoutPersistence& persistence)
        : delegate_(delegate), rows_(rows), persistence_(persistence) {}

    void setDisplayPanelBrightness(std::optional<double> value, const DeviceID& receiver);
    void increaseDisplayBrightness(const DeviceID& receiver);
    void decreaseDisplayBrightness(const DeviceID& receiver);
    void increaseDisplayContrast(const DeviceID& receiver);
    void decreaseDisplayContrast(const DeviceID& receiver);
    void increaseDisplaySaturation(const DeviceID& receiver);
    void decreaseDisplaySaturation(const DeviceID& receiver);
    void warmDisplayWhitePoint(const DeviceID& receiver);
    void coolDisplayWhitePoint(const DeviceID& receiver);
    void resetDisplayAppearance(const DeviceID& receiver);

private:
    void applyAppearance(const DeviceID& receiver,
                         const std::function<void(DisplayAppearanceConfiguration&)>& change,
                         bool reset);

    DisplayLayoutController::Delegate& delegate_;
    DisplayRows& rows_;
    DisplayLayoutPersistence& persistence_;
};

}  // namespace quorvel
