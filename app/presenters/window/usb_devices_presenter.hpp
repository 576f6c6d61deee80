#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/presenters/window/connect_role_picker_presenter.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// One cable device card, identified by the multiplexer's device id (two
// devices may show the same title).
struct USBDeviceRowPresentation {
    std::uint32_t deviceID = 0;
    std::string symbol;
    std::string title;
    std::string subtitle;
    ConnectRolePickerPresentation picker;

    bool operator==(const USBDeviceRowPresentation&) const = default;
};

// The connect workspace's section of the devices on a USB cable, in the
// order the multiplexing service lists them; `bodyText` replaces the cards
// when the policy allows no USB or no device is attached.
struct USBDevicesPresentation {
    std::string title;
    std::string bodyText;
    std::vector<USBDeviceRowPresentation> rows;

    bool operator==(const USBDevicesPresentation&) const = default;
};

// Pure.
USBDevicesPresentation presentUSBDevices(const HostWindowSnapshot& snapshot);

}  // namespace quorvel
