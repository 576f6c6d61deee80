#pragma once

#include <string_view>

namespace quorvel {

// The XDG autostart entry that starts the host at login, in the user's
// configuration folder: autostart/app.quorvel.host.desktop, named by the
// application's id like its desktop entry, so a desktop's startup settings
// show it as that application.
inline constexpr std::string_view kAutostartFolderName = "autostart";
inline constexpr std::string_view kAutostartEntryName = "app.quorvel.host.desktop";
// The name earlier builds gave the entry; it is still honoured and replaced.
inline constexpr std::string_view kLegacyAutostartEntryName = "quorvel-host.desktop";

}  // namespace quorvel
