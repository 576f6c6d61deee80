#pragma once

#include <string_view>

namespace quorvel {

// The application's one identifier on the desktop: the name of its desktop
// entry, of its icons in the icon theme, of its AppStream component and of its
// autostart entry, and the Wayland app id of its windows. The build reads it
// from this line to name the files it installs.
inline constexpr std::string_view kApplicationID = "app.quorvel.host";

}  // namespace quorvel
