/*
 * Builds the sidebar from two inputs: the snapshot decides the readiness label, the view state
 * decides which workspace row is selected.
 */
#include "app/presenters/window/sidebar_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

SidebarNavigationPresentation presentSidebarNavigation(const HostWindowSnapshot& snapshot,
                                                       const HostRootViewState& viewState) {
    namespace T = SidebarTexts;
    SidebarNavigationPresentation out;
    out.header.title = T::title;
    out.header.symbol = T::symbol;
    const bool ready = snapshot.isConnectionSetupComplete;
    out.header.readiness = {std::string(ready ? T::ready : T::notReady), "",
                            ready ? ColourRole::green : ColourRole::orange, TextStyle::caption};
    // Joins two texts set above, so it has to come after them.
    out.header.accessibleName = out.header.title + ", " + out.header.readiness.text;
    out.workspacesHeading = T::workspacesHeading;
    for (auto workspace : allWorkspaces) {
        const auto info = workspaceInfo(workspace);
        const bool selected = viewState.selectedWorkspace == workspace;
        // The command holds the selection wanted after the click: nullopt on the selected row, the
        // row's own workspace on the others. Rows must therefore be rebuilt when the selection
        // changes, or a second click would repeat the old request.
        out.workspaces.push_back(
            {workspace, "host.workspace." + std::string(caseName(workspace)),
             std::string(info.title), std::string(info.symbol), selected,
             WindowCommand::SelectWorkspace{selected ? std::nullopt
                                                     : std::optional<HostWorkspace>(workspace)}});
    }
    return out;
}

}  // namespace quorvel
