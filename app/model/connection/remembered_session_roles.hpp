#pragma once

#include <optional>
#include <string>

#include "core/protocol/device_session_preset.hpp"
#include "core/protocol/device_session_roles.hpp"
#include "core/support/device_id.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

// The roles each receiver last settled on, so that its next connection asks
// for the same: one integer per receiver under
// "Quorvel.Host.DeviceSessionRoles.v1." and its lower-case UUID text. A
// missing, unreadable or invalid value means the new-device preset; the
// input-controller set, which is never admitted, is remembered as the
// display set. Main actor only.
class RememberedSessionRoles {
public:
    static constexpr std::string_view kKeyPrefix = "Quorvel.Host.DeviceSessionRoles.v1.";

    explicit RememberedSessionRoles(UserDefaults& defaults) : defaults_(defaults) {}

    static std::string key(const DeviceID& receiver);

    // Rewrites a stored input-controller set as the display set.
    DeviceSessionRoles roles(const std::optional<DeviceID>& receiver,
                             DeviceSessionPreset newDeviceSessionPreset);
    // An invalid set is dropped without a word.
    void remember(DeviceSessionRoles roles, const DeviceID& receiver);

private:
    UserDefaults& defaults_;
};

}  // namespace quorvel
