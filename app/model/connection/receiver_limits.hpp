#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/device_session_roles.hpp"

namespace quorvel {

// Whether one more device session with the requested roles fits beside the
// sessions the host holds: one calibration sensor at a time, never an input
// controller, and display or audio sessions up to two (four with the 3·4
// receiver beta). Pure; any thread.
namespace ReceiverLimits {

std::int64_t primaryRemoteDeviceLimit(bool multiReceiverBetaEnabled);

// The text that explains the refusal, or none when the session is admitted.
std::optional<std::string> refusal(const std::vector<DeviceSessionRoles>& existingSessionRoles,
                                   DeviceSessionRoles requestedRoles,
                                   bool multiReceiverBetaEnabled);

}  // namespace ReceiverLimits

}  // namespace quorvel
