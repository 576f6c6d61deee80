#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/device_id.hpp"
#include "hostkit/settings/user_defaults.hpp"
#include "hostkit/usb/usbmux_device.hpp"

namespace quorvel {

// Which iPhone or iPad on a USB cable belongs to which trusted receiver: a
// device's binding name (its serial number's letters, marks and digits,
// lower-cased) mapped to the receiver that paired over it. Stored whole
// under "Quorvel.Host.TrustedUSBBindings.v1" as a dictionary of lower-case
// UUID texts on every change. Main actor only.
class TrustedUSBBindings {
public:
    static constexpr std::size_t kMaximumNameBytes = 128;

    explicit TrustedUSBBindings(UserDefaults& defaults) : defaults_(defaults) {}

    // Empty when the serial number has nothing to bind by.
    static std::string bindingName(std::string_view serialNumber);

    // Keeps each stored entry with a usable name and a UUID text; an entry
    // that is not (a number, a 129-byte name, a non-UUID) is dropped alone,
    // and the next save removes it from storage.
    void load();
    void save();

    // Binds the device's name to the receiver and saves; false (nothing
    // stored) when the device has no binding name.
    bool bind(const USBMuxDevice& device, const DeviceID& receiver);
    bool isBound(const USBMuxDevice& device, const DeviceID& receiver) const;
    // The first listed device bound to the receiver.
    std::optional<USBMuxDevice> trustedUSBDevice(const DeviceID& receiver,
                                                 const std::vector<USBMuxDevice>& devices) const;
    // Drops every binding of the receiver and saves.
    void removeReceiver(const DeviceID& receiver);
    void removeAll();

    const std::map<std::string, DeviceID>& bindings() const { return bindings_; }

private:
    UserDefaults& defaults_;
    std::map<std::string, DeviceID> bindings_;
};

}  // namespace quorvel
