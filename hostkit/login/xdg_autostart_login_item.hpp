#pragma once

#include <filesystem>
#include <string>

#include "hostkit/login/autostart_entry.hpp"
#include "hostkit/login/login_item_service.hpp"

namespace quorvel {

// Launch at login through an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/app.quorvel.host.desktop), which every
// freedesktop session honours. Registered means the entry exists and is not
// hidden or disabled; "not found" means the entry starts a program other than
// this one or one that is missing (a build run from a folder that has since
// moved). No desktop asks for approval, so that status never occurs here. An
// entry under the name earlier builds used counts as the entry until
// registering replaces it; unregistering removes both.
class XdgAutostartLoginItem final : public LoginItemService {
public:
    XdgAutostartLoginItem(std::filesystem::path autostartDirectory,
                          std::filesystem::path executable);

    // The user's autostart folder and the running executable.
    static XdgAutostartLoginItem forCurrentUser();

    LoginItemStatus status() const override;
    LoginItemChange registerApplication() override;
    LoginItemChange unregisterApplication() override;
    bool runsFromBuildFolder() const override;

    std::filesystem::path entryPath() const { return directory_ / kAutostartEntryName; }

private:
    std::filesystem::path legacyEntryPath() const { return directory_ / kLegacyAutostartEntryName; }

    std::filesystem::path directory_;
    std::filesystem::path executable_;
};

// Whether a program is installed: the prefix it was installed in also holds
// the application's desktop entry (PREFIX/bin/quorvel-host beside
// PREFIX/share/applications/app.quorvel.host.desktop), as an install or the
// package leaves it. A build folder's program has no such neighbour.
bool isInstalledProgram(const std::filesystem::path& program);

// The Exec value of a desktop entry for one program path: quoted, with the
// characters the desktop-entry format reserves escaped.
std::string desktopEntryExecQuoted(const std::string& program);

}  // namespace quorvel
