#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/presenters/window/advanced/head_pointer_section_presenter.hpp"
#include "app/presenters/window/calibration/calibration_panel_presenter.hpp"
#include "app/presenters/window/confirmation_dialogs_presenter.hpp"
#include "app/presenters/window/connection_settings_presenter.hpp"
#include "app/presenters/window/diagnostics_presenter.hpp"
#include "app/presenters/window/direct_address_presenter.hpp"
#include "app/presenters/window/displays/displays_page_presenter.hpp"
#include "app/presenters/window/home/overview_page_presenter.hpp"
#include "app/presenters/window/home_status_presenter.hpp"
#include "app/presenters/window/host_sheets.hpp"
#include "app/presenters/window/nearby_receivers_presenter.hpp"
#include "app/presenters/window/permissions_presenter.hpp"
#include "app/presenters/window/sidebar_presenter.hpp"
#include "app/presenters/window/sound/sound_page_presenter.hpp"
#include "app/presenters/window/trusted_devices_presenter.hpp"
#include "app/presenters/window/usb_devices_presenter.hpp"
#include "app/presenters/window/workspace_header_presenter.hpp"

namespace quorvel {

namespace MainWindowTexts {
inline constexpr std::string_view identifier = "brelvane.host.main";
inline constexpr std::string_view title = "Brelvane";
inline constexpr int defaultWidth = 1180;
inline constexpr int defaultHeight = 780;
inline constexpr int minimumWidth = 940;
inline constexpr int minimumHeight = 640;
// The sidebar column's width: its minimum, where it starts, its maximum.
inline constexpr int sidebarMinimumWidth = 280;
inline constexpr int sidebarIdealWidth = 300;
inline constexpr int sidebarMaximumWidth = 340;
}  // namespace MainWindowTexts

// The connect workspace's page: cable devices, nearby receivers, then the
// direct address.
struct ConnectPagePresentation {
    USBDevicesPresentation usbDevices;
    NearbyReceiversPresentation nearbyReceivers;
    DirectAddressPresentation directAddress;

    bool operator==(const ConnectPagePresentation&) const = default;
};

// The sidebar: status header and workspace rows, "빠른 연결" and the four
// collapsible sections.
struct SidebarPresentation {
    SidebarNavigationPresentation navigation;
    QuickConnectionPresentation quickConnection;
    ConnectionSettingsPresentation connectionSettings;
    PermissionsSectionPresentation permissions;
    TrustedDevicesSectionPresentation trustedDevices;
    DiagnosticsSectionPresentation diagnostics;

    bool operator==(const SidebarPresentation&) const = default;
};

// The line at the foot of the detail column that repeats the model's status
// line, so a refusal on any page is seen where it was asked for; the home
// page shows the status in its own area instead.
struct DetailStatusPresentation {
    bool visible = false;
    std::string text;

    bool operator==(const DetailStatusPresentation&) const = default;
};

// The whole window from one snapshot and the view state. Only the page of
// the shown workspace is presented.
struct HostWindowPresentation {
    HostWorkspace workspace = HostWorkspace::overview;
    SidebarPresentation sidebar;
    WorkspaceHeaderPresentation header;
    HomeStatusAreaPresentation home;
    ConnectPagePresentation connect;
    OverviewPagePresentation overview;
    DisplaysPagePresentation displays;
    HeadPointerSectionPresentation headPointer;
    SoundPagePresentation sound;
    CalibrationPanelPresentation calibration;
    DetailStatusPresentation status;
    std::vector<HostDialogPresentation> dialogs;
    std::vector<HostSheetID> sheets;
    // The permission assistant lies over the window while the model says so.
    bool permissionAssistantShown = false;

    bool operator==(const HostWindowPresentation&) const = default;
};

// Pure.
HostWindowPresentation presentHostWindow(const HostWindowSnapshot& snapshot,
                                         const HostRootViewState& viewState);

}  // namespace quorvel
