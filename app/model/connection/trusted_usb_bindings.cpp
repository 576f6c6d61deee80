/*
 * Maps normalized USB serial numbers to receiver IDs in memory and mirrors the whole map to the
 * user defaults. Binding and lookup both pass the serial through bindingName(), so the same device
 * is found however its serial is punctuated or cased. Changes rewrite the stored dictionary at
 * once, while load() replaces the map with the stored entries that pass its checks.
 */
#include "app/model/connection/trusted_usb_bindings.hpp"

#include "app/model/settings/host_settings_keys.hpp"
#include "core/support/unicode_text.hpp"

namespace quorvel {

std::string TrustedUSBBindings::bindingName(std::string_view serialNumber) {
    return lowercasedAlphanumerics(serialNumber);
}

void TrustedUSBBindings::load() {
    // Cleared before the read, so a missing dictionary leaves no bindings from earlier.
    bindings_.clear();
    const auto stored = defaults_.dictionary(host_settings_keys::trustedUSBBindings);
    if (!stored) return;
    for (const auto& [name, value] : *stored) {
        const auto* text = std::get_if<std::string>(&value.storage);
        if (text == nullptr) continue;
        if (name.empty() || name.size() > kMaximumNameBytes || !isAlphanumericOnly(name)) continue;
        const auto uuid = Uuid::parse(*text);
        if (!uuid) continue;
        bindings_[name] = DeviceID{*uuid};
    }
}

void TrustedUSBBindings::save() {
    DefaultsDictionary stored;
    for (const auto& [name, receiver] : bindings_) {
        stored[name] = DefaultsValue(receiver.rawValue.lowercasedString());
    }
    defaults_.set(host_settings_keys::trustedUSBBindings, DefaultsValue(std::move(stored)));
}

bool TrustedUSBBindings::bind(const USBMuxDevice& device, const DeviceID& receiver) {
    std::string name = bindingName(device.serialNumber);
    // Without this, devices lacking a usable serial would all share the empty key and pass for one
    // another.
    if (name.empty()) return false;
    // A name holds one receiver, so a later binding of the same device replaces the earlier one.
    bindings_[std::move(name)] = receiver;
    save();
    return true;
}

bool TrustedUSBBindings::isBound(const USBMuxDevice& device, const DeviceID& receiver) const {
    const std::string name = bindingName(device.serialNumber);
    if (name.empty()) return false;
    auto found = bindings_.find(name);
    return found != bindings_.end() && found->second == receiver;
}

std::optional<USBMuxDevice> TrustedUSBBindings::trustedUSBDevice(
    const DeviceID& receiver, const std::vector<USBMuxDevice>& devices) const {
    for (const auto& device : devices) {
        if (isBound(device, receiver)) return device;
    }
    return std::nullopt;
}

void TrustedUSBBindings::removeReceiver(const DeviceID& receiver) {
    // Searches by value because one receiver may be bound under several device names.
    std::erase_if(bindings_, [&](const auto& entry) { return entry.second == receiver; });
    save();
}

void TrustedUSBBindings::removeAll() {
    bindings_.clear();
    save();
}

}  // namespace quorvel
