#pragma once

#include <string>
#include <vector>

#include "app/presenters/window/connect_role_picker_presenter.hpp"
#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// One receiver card, identified by the receiver value itself.
struct NearbyReceiverRowPresentation {
    DiscoveredReceiver receiver;
    std::string symbol;
    std::string name;
    std::string detail;
    // Only while its automatic connection is paused.
    std::optional<LabelPresentation> paused;
    ConnectRolePickerPresentation picker;

    bool operator==(const NearbyReceiverRowPresentation&) const = default;
};

// Exactly one body shows: the cable-only notice (whatever the list holds),
// the searching indicator while the list is empty, or the cards.
enum class NearbyReceiversBody { usbOnlyNotice, searching, receivers };

// The connect workspace's section of the receivers that network discovery
// reports, in the model's order.
struct NearbyReceiversPresentation {
    std::string title;
    ButtonPresentation refresh;
    std::string caption;
    NearbyReceiversBody body = NearbyReceiversBody::searching;
    std::string bodyText;
    std::vector<NearbyReceiverRowPresentation> rows;

    bool operator==(const NearbyReceiversPresentation&) const = default;
};

// Pure.
NearbyReceiversPresentation presentNearbyReceivers(const HostWindowSnapshot& snapshot);

}  // namespace quorvel
