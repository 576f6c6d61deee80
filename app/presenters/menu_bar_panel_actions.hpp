#pragma once

#include <string>

#include "core/protocol/device_session_preset.hpp"
#include "core/support/device_id.hpp"
#include "hostkit/usb/usbmux_device.hpp"
#include "transport/discovery/discovered_receiver.hpp"

namespace quorvel {

// What the control panel's controls do, one call each, with the values the
// user saw in the row that was clicked. Main actor only.
class MenuBarPanelActions {
public:
    virtual ~MenuBarPanelActions() = default;

    virtual void panelDidAppear() = 0;
    virtual void refreshReceivers() = 0;
    virtual void chooseQuickPreset(DeviceSessionPreset preset) = 0;
    virtual void changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) = 0;
    virtual void disconnectReceiver(const DeviceID& receiver) = 0;
    virtual void connectUSBDevice(const USBMuxDevice& device, DeviceSessionPreset preset) = 0;
    // No QR expectation, not automatic.
    virtual void connectReceiver(const DiscoveredReceiver& receiver, DeviceSessionRoles roles) = 0;
    // The inline code frame.
    virtual void setPairingCode(std::string code) = 0;
    virtual void submitPairingCode() = 0;
    virtual void cancelPairing() = 0;
    virtual void setLaunchAtLogin(bool enabled) = 0;
    virtual void openLoginItemSettings() = 0;
    virtual void openMainWindow() = 0;
    virtual void recoverCursorAndDisconnectAll() = 0;
    virtual void quit() = 0;
};

}  // namespace quorvel
