#pragma once

#include <map>
#include <optional>

#include "app/model/connection/pending_receiver.hpp"

namespace quorvel {

// What an admitted receiver's record says of it, for the checks of the
// features that act on it.

// The receiver's record among those held, or null.
inline const PendingReceiver* recordOf(const std::map<DeviceID, PendingReceiver>& pending,
                                       const DeviceID& receiver) {
    const auto found = pending.find(receiver);
    return found == pending.end() ? nullptr : &found->second;
}

// The platform it described; one that has not described itself counts as a
// Mac: display only.
inline std::optional<DevicePlatform> platformOf(const PendingReceiver& record) {
    if (!record.descriptor) return DevicePlatform::macOS;
    return record.descriptor->capabilities.platform;
}

inline bool isMobile(const PendingReceiver& record) {
    const auto platform = platformOf(record);
    return platform == DevicePlatform::iPadOS || platform == DevicePlatform::iOS;
}

// Whether a record is there and its session's active roles hold `role`, or
// are that role alone.
inline bool hasRole(const PendingReceiver* record, DeviceSessionRoles role) {
    return record != nullptr && record->connectionState.activeRoles().contains(role);
}

inline bool hasOnlyRole(const PendingReceiver* record, DeviceSessionRoles role) {
    return record != nullptr && record->connectionState.activeRoles() == role;
}

}  // namespace quorvel
