#pragma once

#include "hostkit/desktop/desktop_launcher.hpp"
#include "hostkit/desktop/desktop_session.hpp"

namespace quorvel {

// posix_spawnp in a new session with standard input, output and error on
// /dev/null; a detached thread waits for the child, so none is left a zombie.
class LinuxDesktopLauncher final : public DesktopLauncher {
public:
    Launch launch(const std::vector<std::string>& argv) override;
};

// This process's desktop: XDG_CURRENT_DESKTOP and the folder of
// /proc/self/exe (empty when it cannot be read).
DesktopSession currentDesktopSession();

}  // namespace quorvel
