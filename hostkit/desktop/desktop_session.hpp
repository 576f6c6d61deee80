#pragma once

#include <filesystem>
#include <string>

namespace quorvel {

// What the host knows of the desktop it runs in: the session's desktop
// names (XDG_CURRENT_DESKTOP, "ubuntu:GNOME") and the folder that holds the
// running host's executable (its install folder). A value; any thread.
struct DesktopSession {
    std::string currentDesktop;
    std::filesystem::path installFolder;

    // Whether `name` is one of the colon-separated desktop names.
    bool isDesktop(std::string_view name) const;

    bool operator==(const DesktopSession&) const = default;
};

}  // namespace quorvel
