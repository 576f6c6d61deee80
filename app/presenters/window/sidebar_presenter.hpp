#pragma once

#include <string>
#include <vector>

#include "app/presenters/window/host_root_view_state.hpp"
#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// The sidebar's status header: the product name and whether the computer is
// ready to lend its screen; a screen reader reads both as one element.
struct SidebarStatusHeaderPresentation {
    std::string title;
    std::string symbol;
    LabelPresentation readiness;
    std::string accessibleName;

    bool operator==(const SidebarStatusHeaderPresentation&) const = default;
};

// One workspace row; selecting it sets the selection to its workspace, and
// selecting the selected row again clears the selection.
struct WorkspaceRowPresentation {
    HostWorkspace workspace = HostWorkspace::overview;
    std::string objectName;
    std::string title;
    std::string symbol;
    bool selected = false;
    HostWindowCommand command;

    bool operator==(const WorkspaceRowPresentation&) const = default;
};

struct SidebarNavigationPresentation {
    SidebarStatusHeaderPresentation header;
    std::string workspacesHeading;
    std::vector<WorkspaceRowPresentation> workspaces;

    bool operator==(const SidebarNavigationPresentation&) const = default;
};

namespace SidebarTexts {
inline constexpr std::string_view title = "Brelvane";
inline constexpr std::string_view symbol = "display.2";
inline constexpr std::string_view ready = "연결 준비 완료";
inline constexpr std::string_view notReady = "최초 권한 확인 필요";
inline constexpr std::string_view workspacesHeading = "작업 공간";
}  // namespace SidebarTexts

// Pure.
SidebarNavigationPresentation presentSidebarNavigation(const HostWindowSnapshot& snapshot,
                                                       const HostRootViewState& viewState);

}  // namespace quorvel
