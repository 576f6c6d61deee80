#pragma once

#include <vector>

#include "app/presenters/window/host_root_view_state.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// The window's five sheets, in the order they are attached. Each shows
// while its condition holds and closes when it stops holding, whoever
// changes it; a system dismissal (Escape, the close button) runs the
// sheet's dismissal command.
enum class HostSheetID {
    codeEntry,
    qrInvitation,
    removalGuide,
    connectionReadiness,
    controlCenter
};
QUORVEL_ENUM_NAMES(HostSheetID, "codeEntry", "qrInvitation", "removalGuide", "connectionReadiness",
                   "controlCenter");

// The sheets whose condition holds, in attach order: the code entry while
// the model waits for the code, the QR invitation while one is offered, the
// guide, the readiness report and the control center while the window's
// flags say so. Pure.
std::vector<HostSheetID> shownSheets(const HostWindowSnapshot& snapshot,
                                     const HostRootViewState& viewState);

}  // namespace quorvel
