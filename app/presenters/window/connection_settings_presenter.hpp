#pragma once

#include <string>
#include <string_view>

#include "app/model/connection/host_qr_quick_connection_availability.hpp"
#include "app/presenters/window/host_root_view_state.hpp"
#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// The always-open sidebar section "빠른 연결": the QR invitation, automatic
// reconnection of trusted devices and its window, the automatic end of
// active connections.
struct QuickConnectionPresentation {
    std::string heading;
    ButtonPresentation qr;
    TogglePresentation automaticReconnect;
    std::string reconnectWindowCaption;
    PickerPresentation reconnectWindow;
    std::string reconnectWindowNote;
    PickerPresentation activeTimeout;

    bool operator==(const QuickConnectionPresentation&) const = default;
};

// The beta box: the switch for a third and fourth receiver, what the host
// supports now, and (with three or more media sessions) why it cannot be
// switched off.
struct ReceiverBetaBoxPresentation {
    TogglePresentation toggle;
    LabelPresentation warning;
    std::string summary;
    std::string caption;
    bool lockVisible = false;
    LabelPresentation lock;

    bool operator==(const ReceiverBetaBoxPresentation&) const = default;
};

// The collapsible section "세부 연결 설정".
struct ConnectionSettingsPresentation {
    SectionHeaderPresentation header;
    PickerPresentation policy;
    ReservedTextPresentation policyDescription;
    PickerPresentation preset;
    ReservedTextPresentation presetDescription;
    ReceiverBetaBoxPresentation beta;
    ReservedTextPresentation trustDescription;
    PickerPresentation placement;
    PickerPresentation quality;
    ReservedTextPresentation qualityDescription;
    TogglePresentation touchInput;
    TogglePresentation accessoryInput;
    ReservedTextPresentation inputDescription;

    bool operator==(const ConnectionSettingsPresentation&) const = default;
};

// The QR button's tooltip for each availability of the invitation.
std::string_view qrAvailabilityToolTip(HostQRQuickConnectionAvailability availability);

// Pure.
QuickConnectionPresentation presentQuickConnection(const HostWindowSnapshot& snapshot);
ConnectionSettingsPresentation presentConnectionSettings(const HostWindowSnapshot& snapshot,
                                                         const HostRootViewState& viewState);

}  // namespace quorvel
