/*
 * Keeps one integer per receiver in the user defaults, so that a later connection can ask for the
 * roles settled on before. Reading and writing pass the same validity check and both turn the
 * input-controller set into the display set, so a value written here reads back unchanged.
 */
#include "app/model/connection/remembered_session_roles.hpp"

#include <cstdint>

namespace quorvel {

namespace {

// Turns the exception of validate into a plain answer, so that a bad set leads to the fallback or
// to no write instead of unwinding the caller.
bool isValidNonEmpty(DeviceSessionRoles roles) {
    try {
        roles.validate(false);
        return true;
    } catch (const DeviceSessionError&) {
        return false;
    }
}

}  // namespace

std::string RememberedSessionRoles::key(const DeviceID& receiver) {
    return std::string(kKeyPrefix) + receiver.rawValue.lowercasedString();
}

DeviceSessionRoles RememberedSessionRoles::roles(const std::optional<DeviceID>& receiver,
                                                 DeviceSessionPreset newDeviceSessionPreset) {
    const DeviceSessionRoles fallback = quorvel::roles(newDeviceSessionPreset);
    if (!receiver) return fallback;
    const auto stored = defaults_.integer(key(*receiver));
    if (!stored) return fallback;
    // The stored number is taken as the raw byte of the set, as it was written.
    const DeviceSessionRoles roles(static_cast<std::uint8_t>(*stored));
    if (!isValidNonEmpty(roles)) return fallback;
    // Written back at once, so that the next read finds the display set and skips this branch.
    if (roles == DeviceSessionRoles::inputController) {
        defaults_.set(key(*receiver),
                      static_cast<std::int64_t>(DeviceSessionRoles::display.rawValue));
        return DeviceSessionRoles::display;
    }
    return roles;
}

void RememberedSessionRoles::remember(DeviceSessionRoles roles, const DeviceID& receiver) {
    if (!isValidNonEmpty(roles)) return;
    if (roles == DeviceSessionRoles::inputController) roles = DeviceSessionRoles::display;
    defaults_.set(key(receiver), static_cast<std::int64_t>(roles.rawValue));
}

}  // namespace quorvel
