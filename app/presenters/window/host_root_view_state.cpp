/*
 * Keeps the control center's device selection consistent with the current nodes, both when the
 * sheet is opened and while it stays open. ControlCenterSelectionHook remembers the last ids
 * between calls, so it needs one instance per window.
 */
#include "app/presenters/window/host_root_view_state.hpp"

#include <algorithm>

namespace quorvel {

HostWorkspace shownWorkspace(const HostRootViewState& state) {
    return state.selectedWorkspace.value_or(HostWorkspace::overview);
}

void showControlCenter(HostRootViewState& state, HostControlCenterPage page,
                       const std::vector<ControlCenterNodeSummary>& nodes) {
    state.controlCenterPage = page;
    reconcileControlNodeSelection(state, nodes);
    state.isShowingControlCenter = true;
}

void reconcileControlNodeSelection(HostRootViewState& state,
                                   const std::vector<ControlCenterNodeSummary>& nodes) {
    // This guard also makes the dereference inside the lambda valid.
    if (!state.selectedControlNodeID) return;
    const bool present = std::any_of(nodes.begin(), nodes.end(), [&](const auto& node) {
        return node.id == *state.selectedControlNodeID;
    });
    if (!present) state.selectedControlNodeID.reset();
}

void ControlCenterSelectionHook::observe(HostRootViewState& state,
                                         const std::vector<ControlCenterNodeSummary>& nodes) {
    if (!state.isShowingControlCenter) {
        // The old ids remain stored, but the cleared flag forces a reconcile at the next
        // appearance even if the list is unchanged.
        shown_ = false;
        return;
    }
    std::vector<DeviceID> ids;
    ids.reserve(nodes.size());
    for (const auto& node : nodes) ids.push_back(node.id);
    // The comparison is ordered, so {A, B} becoming {B, A} also reconciles; that changes nothing,
    // since only a missing id is cleared.
    if (!shown_ || ids != ids_) reconcileControlNodeSelection(state, nodes);
    shown_ = true;
    ids_ = std::move(ids);
}

}  // namespace quorvel
