#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostkit/desktop/desktop_session.hpp"

namespace quorvel {

// Where a privacy pane of the host's buttons leads on this desktop: the
// settings panel that grants it, where the desktop has one (the sound panel
// of GNOME's settings for the computer's sound), and otherwise what the user
// does instead, which the host shows in place of opening anything.
struct DesktopSettingsPane {
    // The fixed program and arguments that open the panel; absent when no
    // panel grants this here.
    std::optional<std::vector<std::string>> argv;
    std::string instruction;

    bool operator==(const DesktopSettingsPane&) const = default;
};

// `pane` is the host's name of the pane ("Privacy_AudioCapture"); an
// unknown pane has no panel and `failureText` as its instruction. Pure.
DesktopSettingsPane desktopSettingsPane(std::string_view pane, const DesktopSession& session,
                                        std::string_view failureText);

}  // namespace quorvel
