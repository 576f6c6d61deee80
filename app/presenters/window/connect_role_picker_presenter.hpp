#pragma once

#include <string>
#include <vector>

#include "app/presenters/window/window_controls.hpp"
#include "hostkit/usb/usbmux_device.hpp"
#include "transport/discovery/discovered_receiver.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

// One role set of the menu; picking it starts the connection at once.
struct ConnectRoleItem {
    DeviceSessionPreset preset = DeviceSessionPreset::displayAndAudio;
    std::string title;
    std::string symbol;
    HostWindowCommand command;

    bool operator==(const ConnectRoleItem&) const = default;
};

// The pull-down menu "역할 선택 후 연결" that ends every device card of the
// connect workspace. The menu as a whole is enabled or not; no item is.
struct ConnectRolePickerPresentation {
    std::string label;
    std::string symbol;
    std::string toolTip;
    std::string accessibleName;
    // The card's device, read after the name.
    std::string accessibleDescription;
    bool enabled = true;
    std::vector<ConnectRoleItem> items;

    bool operator==(const ConnectRolePickerPresentation&) const = default;
};

// Pure. The nearby form is busy ("연결 중") while the receiver's endpoint is
// in use; the cable form has no busy form and is off where the policy
// allows no USB.
ConnectRolePickerPresentation presentNearbyRolePicker(const DiscoveredReceiver& receiver,
                                                      bool isEndpointBusy);
ConnectRolePickerPresentation presentUSBRolePicker(const USBMuxDevice& device,
                                                   ConnectionPolicy policy);

}  // namespace quorvel
