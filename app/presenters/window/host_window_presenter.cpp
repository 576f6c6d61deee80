/*
 * Builds the whole window's presentation from one snapshot and the view state. The sidebar,
 * header, dialogs and sheets are filled on each call, while the page fields depend on the
 * workspace picked first. The result is a plain value that a caller can compare with an earlier
 * one.
 */
#include "app/presenters/window/host_window_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

HostWindowPresentation presentHostWindow(const HostWindowSnapshot& snapshot,
                                         const HostRootViewState& viewState) {
    HostWindowPresentation out;
    // Has to come first: the page switch and the status line below both read this field, whose
    // default is overview.
    out.workspace = shownWorkspace(viewState);
    out.sidebar.navigation = presentSidebarNavigation(snapshot, viewState);
    out.sidebar.quickConnection = presentQuickConnection(snapshot);
    out.sidebar.connectionSettings = presentConnectionSettings(snapshot, viewState);
    out.sidebar.permissions = presentPermissionsSection(snapshot, viewState);
    out.sidebar.trustedDevices = presentTrustedDevicesSection(snapshot, viewState);
    out.sidebar.diagnostics = presentDiagnosticsSection(snapshot, viewState);
    out.header = presentWorkspaceHeader(snapshot, viewState);
    // The page fields of the workspaces not chosen keep their default values, so they compare
    // equal between two presentations of the same workspace.
    switch (out.workspace) {
        case HostWorkspace::overview:
            out.home = presentHomeStatusArea(snapshot);
            out.overview = presentOverviewPage(snapshot, viewState);
            break;
        case HostWorkspace::connect:
            out.connect = {presentUSBDevices(snapshot), presentNearbyReceivers(snapshot),
                           presentDirectAddress(snapshot)};
            break;
        case HostWorkspace::displays:
            out.displays = presentDisplaysPage(snapshot, viewState);
            break;
        case HostWorkspace::audio:
            out.sound = presentSoundPage(snapshot);
            break;
        case HostWorkspace::advanced:
            out.headPointer = presentHeadPointerSection(snapshot);
            out.calibration = presentCalibrationPanel(snapshot);
            break;
    }
    out.status.visible = out.workspace != HostWorkspace::overview;
    // On overview the text stays empty, so a changed status message does not alter this field
    // there.
    if (out.status.visible) out.status.text = snapshot.state.statusMessage;
    out.dialogs = presentConfirmationDialogs(snapshot, viewState);
    out.sheets = shownSheets(snapshot, viewState);
    out.permissionAssistantShown = snapshot.state.isShowingPermissionSetup;
    return out;
}

}  // namespace quorvel
