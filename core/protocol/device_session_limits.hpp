#pragma once

#include <cstdint>

#include "core/support/enum_names.hpp"

namespace quorvel {

// `stable` is the configuration of at most two display/audio receivers,
// `beta` that of at most four under the host's multi-receiver setting.
enum class DeviceSessionSupportTier { stable, beta };
QUORVEL_ENUM_NAMES(DeviceSessionSupportTier, "stable", "beta");

// Display/audio ("primary") receivers at once; calibration-sensor and
// input-controller sessions do not count against these.
namespace DeviceSessionLimits {
inline constexpr std::int64_t stablePrimaryRemoteDeviceLimit = 2;
inline constexpr std::int64_t betaPrimaryRemoteDeviceLimit = 4;
}  // namespace DeviceSessionLimits

namespace DeviceSessionProductPolicy {
constexpr std::int64_t primaryRemoteDeviceLimit(bool betaEnabled) {
    return betaEnabled ? DeviceSessionLimits::betaPrimaryRemoteDeviceLimit
                       : DeviceSessionLimits::stablePrimaryRemoteDeviceLimit;
}
constexpr bool isSupportedPrimaryRemoteDeviceLimit(std::int64_t limit) {
    return limit == DeviceSessionLimits::stablePrimaryRemoteDeviceLimit ||
           limit == DeviceSessionLimits::betaPrimaryRemoteDeviceLimit;
}
}  // namespace DeviceSessionProductPolicy

}  // namespace quorvel
