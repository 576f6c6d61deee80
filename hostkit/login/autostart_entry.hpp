#pragma once

#include <string_view>

namespace quorvel {

// The XDG autostart entry that starts the host at login, in the user's
// configuration folder: autostart/quorvel-host.desktop.
inline constexpr std::string_view kAutostartFolderName = "autostart";
inline constexpr std::string_view kAutostartEntryName = "quorvel-host.desktop";

}  // namespace quorvel
