#pragma once

#include <string>

#include "app/presenters/window/host_root_view_state.hpp"
#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// The bar at the top of the detail column: which workspace is open (its
// tile, title and one-line summary) and the one action it needs most often.
struct WorkspaceHeaderPresentation {
    HostWorkspace workspace = HostWorkspace::overview;
    std::string symbol;
    std::string title;
    std::string summary;
    ButtonPresentation button;

    bool operator==(const WorkspaceHeaderPresentation&) const = default;
};

// Pure.
WorkspaceHeaderPresentation presentWorkspaceHeader(const HostWindowSnapshot& snapshot,
                                                   const HostRootViewState& viewState);

}  // namespace quorvel
