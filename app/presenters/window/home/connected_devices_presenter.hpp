#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/presenters/window/host_root_view_state.hpp"
#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// A small pill: a state beside a device's name, in its colour.
struct ChipPresentation {
    std::string text;
    std::string symbol;
    ColourRole colour = ColourRole::secondary;

    bool operator==(const ChipPresentation&) const = default;
};

// One connected display or speaker device's card, identified by its
// receiver. Clicking its header makes it the quick control target.
struct ConnectedDeviceCardPresentation {
    DeviceID id;
    std::string name;
    std::string roleSymbol;
    std::string roleText;
    bool selected = false;
    // The header row's button: its accessible name and hint, its command.
    std::string selectAccessibleName;
    std::string selectAccessibleDescription;
    HostWindowCommand select;
    ChipPresentation phase;
    std::optional<ChipPresentation> presentation;
    // "Front Left" … with the speaker symbol, when the device plays a channel.
    std::optional<LabelPresentation> channel;
    // The mode switch, while the device's roles name a mode and no change of
    // it runs; the progress line while one runs; neither otherwise.
    std::optional<PickerPresentation> mode;
    bool modeChangeInProgress = false;

    bool operator==(const ConnectedDeviceCardPresentation&) const = default;
};

// The connected-devices section of the home page and of the control
// center's overview page.
struct ConnectedDevicesPresentation {
    // No device: the placeholder instead of the grid.
    bool empty = true;
    std::string emptyTitle;
    std::string emptySymbol;
    std::string emptyDescription;
    std::string title;
    // "N대".
    std::string count;
    std::vector<ConnectedDeviceCardPresentation> cards;

    bool operator==(const ConnectedDevicesPresentation&) const = default;
};

// The symbol of a device wherever a control-center node is listed: the
// calibration sensor alone, a set with the display role, else a speaker.
std::string_view nodeRoleSymbol(DeviceSessionRoles activeRoles);
// "Front Left", "Center", … as they stand.
std::string_view channelRoleText(SurroundChannelRole role);
// The presentation mode's symbol.
std::string_view presentationSymbol(DisplayPresentationMode mode);
// The lower-case UUID text of a device, as per-device identifiers end.
std::string lowerCaseIdentifier(const DeviceID& id);

// Pure.
ConnectedDevicesPresentation presentConnectedDevices(const HostWindowSnapshot& snapshot,
                                                     const HostRootViewState& viewState);

}  // namespace quorvel
