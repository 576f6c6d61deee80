#pragma once

#include <string>

#include "app/presenters/host_shell_snapshot.hpp"

namespace quorvel {

// The tray icon: a symbol and the text read out for it (its tooltip here).
struct MenuBarLabelPresentation {
    std::string symbol;
    std::string accessibleText;

    bool operator==(const MenuBarLabelPresentation&) const = default;
};

// Pure.
MenuBarLabelPresentation presentMenuBarLabel(const HostShellSnapshot& model);

}  // namespace quorvel
