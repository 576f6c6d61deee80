#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/presenters/window/host_root_view_state.hpp"
#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct ControlCenterNodeSummary;
struct HostWindowSnapshot;

// The quick display switching section: the target (the computer's main
// monitor or one connected device), the ring buttons beside it, the three
// moves and the note about the target. Choosing a target moves nothing.
struct QuickDisplaySwitchingPresentation {
    LabelPresentation title;
    std::string caption;
    ButtonPresentation previous;
    PickerPresentation target;
    ButtonPresentation next;
    ButtonPresentation moveCursor;
    ButtonPresentation sendWindow;
    ButtonPresentation returnWindow;
    // Only while the target is a device that is still connected.
    std::optional<LabelPresentation> note;

    bool operator==(const QuickDisplaySwitchingPresentation&) const = default;
};

// The node the target names, or none (the main monitor, or a device that
// left).
const ControlCenterNodeSummary* selectedControlNode(const HostWindowSnapshot& snapshot,
                                                    const HostRootViewState& viewState);

// Windows may move to or from the target only when it is a connected
// device with an extended display and input control is allowed.
bool canMoveWindowsOfQuickTarget(const HostWindowSnapshot& snapshot,
                                 const HostRootViewState& viewState);

// What the note says about a target device.
std::string quickTargetNote(const ControlCenterNodeSummary& node, bool accessibilityAuthorized);

// Walks the ring of the main monitor (position 0) and the nodes in order by
// `step`, wrapping both ways; a target no node has counts as the main
// monitor.
void stepQuickControlTarget(HostRootViewState& state,
                            const std::vector<ControlCenterNodeSummary>& nodes, int step);

// Pure.
QuickDisplaySwitchingPresentation presentQuickDisplaySwitching(const HostWindowSnapshot& snapshot,
                                                               const HostRootViewState& viewState);

}  // namespace quorvel
