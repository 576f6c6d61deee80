/*
 * Builds the home page as one comparable value from three section presenters, so two results can
 * be checked for any visible change. Only the connected devices section also depends on the
 * window's view state.
 */
#pragma once

#include "app/presenters/window/home/connected_devices_presenter.hpp"
#include "app/presenters/window/home/control_center_card_presenter.hpp"
#include "app/presenters/window/home/recovery_tools_presenter.hpp"

namespace quorvel {

// The home workspace's sections, top to bottom.
struct OverviewPagePresentation {
    ControlCenterCardPresentation controlCenterCard;
    RecoveryToolsPresentation recoveryTools;
    ConnectedDevicesPresentation connectedDevices;

    bool operator==(const OverviewPagePresentation&) const = default;
};

// Pure.
inline OverviewPagePresentation presentOverviewPage(const HostWindowSnapshot& snapshot,
                                                    const HostRootViewState& viewState) {
    // The braces fill the struct by position, so these calls must stay in member order.
    return {presentControlCenterCard(snapshot), presentRecoveryTools(snapshot),
            presentConnectedDevices(snapshot, viewState)};
}

}  // namespace quorvel
