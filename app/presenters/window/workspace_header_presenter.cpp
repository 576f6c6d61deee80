/*
 * Builds the bar above the open workspace. The view state decides the workspace, which in turn
 * selects the symbol, title, summary and the one button; the snapshot only decides whether the
 * refresh button is enabled.
 */
#include "app/presenters/window/workspace_header_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

WorkspaceHeaderPresentation presentWorkspaceHeader(const HostWindowSnapshot& snapshot,
                                                   const HostRootViewState& viewState) {
    using namespace WindowCommand;
    WorkspaceHeaderPresentation out;
    out.workspace = shownWorkspace(viewState);
    const auto info = workspaceInfo(out.workspace);
    out.symbol = info.symbol;
    out.title = info.title;
    out.summary = info.summary;
    switch (out.workspace) {
        case HostWorkspace::overview:
            out.button =
                labelledButton("host.workspace.add-device", "기기 추가", "plus",
                               SelectWorkspace{HostWorkspace::connect}, ButtonStyle::prominent);
            break;
        case HostWorkspace::displays:
            out.button = labelledButton("host.workspace.control-center", "전체 화면 제어",
                                        "rectangle.3.group",
                                        ShowControlCenter{HostControlCenterPage::displays});
            break;
        case HostWorkspace::audio:
            out.button = labelledButton("host.workspace.control-center", "전체 음향 제어",
                                        "slider.horizontal.3",
                                        ShowControlCenter{HostControlCenterPage::audio});
            break;
        case HostWorkspace::connect:
            // The one button here that can be disabled. The style has to be written out because
            // the enabled flag is the parameter after it.
            out.button = labelledButton("host.workspace.refresh", "새로고침", "arrow.clockwise",
                                        RefreshReceivers{}, ButtonStyle::prominent,
                                        snapshot.canRefreshNearbyReceivers);
            break;
        case HostWorkspace::advanced:
            out.button = labelledButton("host.workspace.check-status", "상태 점검", "stethoscope",
                                        CheckStatus{});
            break;
    }
    // labelledButton falls back to plain when no style is passed, as for displays, audio and
    // advanced, so those three become bordered here. Overview and connect pass prominent and keep
    // it. A case that asked for plain on purpose would also be turned into bordered.
    if (out.button.style == ButtonStyle::plain) out.button.style = ButtonStyle::bordered;
    return out;
}

}  // namespace quorvel
