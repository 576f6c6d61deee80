#pragma once

#include <optional>
#include <vector>

#include "app/model/host_summary_types.hpp"
#include "app/presenters/window/host_workspace.hpp"
#include "core/pairing/trusted_peer_record.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// The main window's own state: which workspace is shown, which sheet or
// confirmation is open and about which device, which sidebar sections are
// expanded. Nothing else of the window is state: every value shown comes from
// the model. Not stored; a new window starts from these values. The six
// optional subjects double as the open flag of their confirmation: it shows
// exactly while the field holds a value. A value; main actor.
struct HostRootViewState {
    bool isConfirmingTrustReset = false;
    bool isShowingRemovalGuide = false;
    bool isShowingConnectionDiagnostic = false;
    bool isShowingControlCenter = false;
    // Absent is shown as overview.
    std::optional<HostWorkspace> selectedWorkspace = HostWorkspace::overview;
    HostControlCenterPage controlCenterPage = HostControlCenterPage::overview;
    // The device the control center acts on; absent means the computer itself.
    std::optional<DeviceID> selectedControlNodeID;
    std::optional<DeviceID> controlCenterDisconnectID;
    std::optional<ConnectedDisplaySummary> controlCenterDisplayToMirror;
    std::optional<ConnectedDisplaySummary> displayToDisconnect;
    std::optional<ConnectedDeviceSessionSummary> audioOnlySessionToDisconnect;
    std::optional<ConnectedDisplaySummary> displayToMirror;
    bool isConfirmingStereoTest = false;
    bool isConfirmingSpeakerDisplayPlacement = false;
    bool isConfirmingSynchronizedPulseTest = false;
    bool isConnectionSettingsSectionExpanded = false;
    bool isPermissionsSectionExpanded = false;
    bool isTrustedDevicesSectionExpanded = false;
    bool isDiagnosticsSectionExpanded = false;
    std::optional<TrustedPeerRecord> trustRecordToRemove;

    bool operator==(const HostRootViewState&) const = default;
};

// The workspace whose page and header show: the selection, else overview.
HostWorkspace shownWorkspace(const HostRootViewState& state);

// The one way to open the control center: on `page`, keeping a selected
// device that is still connected and clearing one that left. Called while
// the sheet is open it switches the page.
void showControlCenter(HostRootViewState& state, HostControlCenterPage page,
                       const std::vector<ControlCenterNodeSummary>& nodes);

// Clears a selected device that no node has any more; an absent selection
// or one that a node still has is left alone.
void reconcileControlNodeSelection(HostRootViewState& state,
                                   const std::vector<ControlCenterNodeSummary>& nodes);

// The control-center sheet's two hooks: the selection is reconciled when the
// sheet appears and whenever the list of node ids changes while it shows
// (not on the list it appeared with). Call observe() on every render.
class ControlCenterSelectionHook {
public:
    void observe(HostRootViewState& state, const std::vector<ControlCenterNodeSummary>& nodes);

private:
    bool shown_ = false;
    std::vector<DeviceID> ids_;
};

}  // namespace quorvel
