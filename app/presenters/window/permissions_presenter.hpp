#pragma once

#include "app/presenters/window/host_root_view_state.hpp"
#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// The collapsible sidebar section "권한 및 상태": what the computer still
// needs before it can lend its screen and input, and one button per way of
// fixing it.
struct PermissionsSectionPresentation {
    SectionHeaderPresentation header;
    LabelPresentation runtime;
    ReservedTextPresentation guidance;
    LabelPresentation localNetwork;
    ButtonPresentation assistant;
    ButtonPresentation screenCapture;
    ButtonPresentation accessibility;
    ButtonPresentation screenCaptureSettings;
    ButtonPresentation accessibilitySettings;
    ButtonPresentation localNetworkSettings;
    ButtonPresentation refresh;
    ButtonPresentation trustReset;

    bool operator==(const PermissionsSectionPresentation&) const = default;
};

// Pure.
PermissionsSectionPresentation presentPermissionsSection(const HostWindowSnapshot& snapshot,
                                                         const HostRootViewState& viewState);

}  // namespace quorvel
