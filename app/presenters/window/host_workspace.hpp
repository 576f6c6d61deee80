#pragma once

#include <array>
#include <string_view>

#include "core/support/enum_names.hpp"

namespace quorvel {

// The five workspaces of the main window, in the order of the sidebar rows.
// The case name is the raw value.
enum class HostWorkspace { overview, displays, audio, connect, advanced };
QUORVEL_ENUM_NAMES(HostWorkspace, "overview", "displays", "audio", "connect", "advanced");

// The pages of the control-center sheet, in order.
enum class HostControlCenterPage { overview, displays, audio };
QUORVEL_ENUM_NAMES(HostControlCenterPage, "overview", "displays", "audio");

// What the sidebar row and the workspace header show of a workspace.
struct HostWorkspaceInfo {
    std::string_view title;
    std::string_view symbol;
    std::string_view summary;
};

// Pure; any thread.
HostWorkspaceInfo workspaceInfo(HostWorkspace workspace);

inline constexpr auto allWorkspaces = allCases<HostWorkspace>();

}  // namespace quorvel
