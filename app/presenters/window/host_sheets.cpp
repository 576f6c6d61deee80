/*
 * Derives the open sheets afresh from the model snapshot and the window's flags. Several can be
 * open together, and the result is empty when none is.
 */
#include "app/presenters/window/host_sheets.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

std::vector<HostSheetID> shownSheets(const HostWindowSnapshot& snapshot,
                                     const HostRootViewState& viewState) {
    std::vector<HostSheetID> out;
    // Append order is the attach order: code entry plus removal guide gives {codeEntry,
    // removalGuide}.
    if (snapshot.state.isShowingCodeEntry) out.push_back(HostSheetID::codeEntry);
    if (snapshot.state.qrInvitationPayload) out.push_back(HostSheetID::qrInvitation);
    if (viewState.isShowingRemovalGuide) out.push_back(HostSheetID::removalGuide);
    if (viewState.isShowingConnectionDiagnostic) out.push_back(HostSheetID::connectionReadiness);
    if (viewState.isShowingControlCenter) out.push_back(HostSheetID::controlCenter);
    return out;
}

}  // namespace quorvel
