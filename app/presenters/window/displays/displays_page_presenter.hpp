/*
 * Builds the displays page by joining two independently presented sections from one snapshot; only
 * quick switching also reads the view state, so changing the selected target leaves the display
 * cards as they are.
 */
#pragma once

#include "app/presenters/window/displays/display_device_cards_presenter.hpp"
#include "app/presenters/window/displays/quick_display_switching_presenter.hpp"

namespace quorvel {

// The displays workspace's sections, top to bottom.
struct DisplaysPagePresentation {
    QuickDisplaySwitchingPresentation quickSwitching;
    DisplayDeviceCardsPresentation displayCards;

    bool operator==(const DisplaysPagePresentation&) const = default;
};

// Pure.
inline DisplaysPagePresentation presentDisplaysPage(const HostWindowSnapshot& snapshot,
                                                    const HostRootViewState& viewState) {
    // The values fill the aggregate by position, so their order has to match the member order.
    return {presentQuickDisplaySwitching(snapshot, viewState), presentDisplayDeviceCards(snapshot)};
}

}  // namespace quorvel
