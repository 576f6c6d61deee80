/*
 * Builds the sidebar section from the snapshot's trust records and the view state's expanded flag:
 * a header with the count, then either a text for an empty list or one row per record, in the
 * snapshot's order.
 */
#include "app/presenters/window/trusted_devices_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"

namespace quorvel {

TrustedDevicesSectionPresentation presentTrustedDevicesSection(const HostWindowSnapshot& snapshot,
                                                               const HostRootViewState& viewState) {
    using namespace WindowCommand;
    const auto& records = snapshot.state.trustedDevices;
    TrustedDevicesSectionPresentation out;
    const bool expanded = viewState.isTrustedDevicesSectionExpanded;
    // The toggle carries the opposite of the flag read above, so an expanded section asks to be
    // collapsed. Two records give "신뢰 기기 2".
    out.header = {"host.trusted-devices.section",
                  {"신뢰 기기 " + std::to_string(records.size()), "key.fill"},
                  expanded,
                  SetSectionExpanded{SidebarSection::trustedDevices, !expanded}};
    if (records.empty()) {
        out.emptyText = "저장된 기기 없음";
        return out;
    }
    // Rows are filled even while the section is collapsed; header.expanded alone tells the two
    // states apart.
    for (const auto& record : records) {
        TrustedDeviceRowPresentation row;
        row.id = record.deviceID;
        row.name = record.displayName;
        row.fingerprint = record.fingerprint();
        row.remove.symbol = "trash";
        row.remove.style = ButtonStyle::borderless;
        row.remove.toolTip = "이 기기만 다시 인증";
        // A screen reader tells the rows' buttons apart by the record.
        row.remove.accessibleName = row.remove.toolTip;
        row.remove.accessibleDescription = row.name + " · " + row.fingerprint;
        row.remove.command = RequestTrustRecordRemoval{record};
        out.rows.push_back(std::move(row));
    }
    return out;
}

}  // namespace quorvel
