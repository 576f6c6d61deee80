#pragma once

#include <string>
#include <vector>

#include "app/presenters/window/host_root_view_state.hpp"
#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// One trust record, identified by its receiver; its button only names the
// record for the confirmation.
struct TrustedDeviceRowPresentation {
    DeviceID id;
    std::string name;
    std::string fingerprint;
    ButtonPresentation remove;

    bool operator==(const TrustedDeviceRowPresentation&) const = default;
};

// The collapsible sidebar section of the trusted receivers, in the model's
// order (the most recently verified first).
struct TrustedDevicesSectionPresentation {
    SectionHeaderPresentation header;
    // Shown instead of rows when there is no record.
    std::string emptyText;
    std::vector<TrustedDeviceRowPresentation> rows;

    bool operator==(const TrustedDevicesSectionPresentation&) const = default;
};

// Pure.
TrustedDevicesSectionPresentation presentTrustedDevicesSection(const HostWindowSnapshot& snapshot,
                                                               const HostRootViewState& viewState);

}  // namespace quorvel
