#pragma once

#include <optional>
#include <string>

#include "app/presenters/window/displays/display_device_cards_presenter.hpp"
#include "app/presenters/window/displays/quick_display_switching_presenter.hpp"
#include "app/presenters/window/home/connected_devices_presenter.hpp"
#include "app/presenters/window/host_root_view_state.hpp"
#include "app/presenters/window/sound/speakers_panel_presenter.hpp"
#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

namespace ControlCenterSheetTexts {
inline constexpr const char* title = "중앙 컨트롤";
inline constexpr int minimumWidth = 820;
inline constexpr int minimumHeight = 600;
inline constexpr int initialWidth = 940;
inline constexpr int initialHeight = 700;
}  // namespace ControlCenterSheetTexts

// The control center: its header with the page picker and "완료", the
// page's sections (only those of the page shown are presented) and the
// footer with the status line and the connection count.
struct ControlCenterSheetPresentation {
    std::string title;
    std::string caption;
    PickerPresentation page;
    ButtonPresentation done;
    HostControlCenterPage shownPage = HostControlCenterPage::overview;
    std::optional<QuickDisplaySwitchingPresentation> quickSwitching;
    std::optional<ConnectedDevicesPresentation> connectedDevices;
    std::optional<DisplayDeviceCardsPresentation> displayCards;
    // The audio page: the speakers panel, as the sound workspace shows it.
    std::optional<SpeakersPanelPresentation> speakers;
    ReservedTextPresentation status;
    // "연결 N/L"; orange from three devices.
    LabelPresentation count;
    std::string countToolTip;

    bool operator==(const ControlCenterSheetPresentation&) const = default;
};

// Pure.
ControlCenterSheetPresentation presentControlCenterSheet(const HostWindowSnapshot& snapshot,
                                                         const HostRootViewState& viewState);

}  // namespace quorvel
