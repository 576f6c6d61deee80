#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// One trusted receiver whose automatic connection is paused, with the
// button that allows it again.
struct PausedDeviceRowPresentation {
    DeviceID id;
    std::string title;
    std::string detail;
    ButtonPresentation allow;

    bool operator==(const PausedDeviceRowPresentation&) const = default;
};

// The home page's quick recovery panel: the three recovery buttons while a
// display is connected (with the permission warning when input control is
// not allowed), the way to the audio page while only speakers are, and the
// paused receivers.
struct RecoveryToolsPresentation {
    bool visible = false;
    std::string title;
    std::string caption;
    // Empty while no display is connected.
    std::vector<ButtonPresentation> recoveryButtons;
    bool permissionWarningShown = false;
    LabelPresentation permissionWarning;
    ButtonPresentation permissionSettings;
    std::optional<ButtonPresentation> audioControl;
    std::vector<PausedDeviceRowPresentation> pausedDevices;

    bool operator==(const RecoveryToolsPresentation&) const = default;
};

namespace RecoveryToolsTexts {
// The shortcut of the pointer recovery, in Qt's portable form, and the
// fallback for desktops that keep the Meta key for themselves.
inline constexpr const char* cursorShortcut = "Alt+Meta+R";
inline constexpr const char* cursorFallbackShortcut = "Alt+Shift+R";
}  // namespace RecoveryToolsTexts

// Pure.
RecoveryToolsPresentation presentRecoveryTools(const HostWindowSnapshot& snapshot);

}  // namespace quorvel
