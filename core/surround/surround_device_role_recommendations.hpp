#pragma once

#include <map>
#include <optional>
#include <span>

#include "core/support/case_error.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

enum class SurroundDeviceRoleAssignmentErrorCase {
    invalidDeviceCount,
    duplicateDevice,
    invalidStereoEndpoints,
    invalidRoleSet,
};

QUORVEL_ENUM_NAMES(SurroundDeviceRoleAssignmentErrorCase, "invalidDeviceCount", "duplicateDevice",
                   "invalidStereoEndpoints", "invalidRoleSet");

using SurroundDeviceRoleAssignmentError = CaseError<SurroundDeviceRoleAssignmentErrorCase>;

// One channel role per device of a speaker group.
using SurroundDeviceRoles = std::map<DeviceID, SurroundChannelRole>;

// Channel roles for a group of 2 to 4 receivers once the user confirmed which
// is left and which right. The devices between the ends come in the caller's
// order, reversed when the right device stands before the left one: the
// caller's order then runs right to left, and the surround pair must still
// sit on the matching sides.
struct SurroundDeviceRoleRecommendations {
    static SurroundDeviceRoles assignments(std::span<const DeviceID> deviceIDs,
                                           const DeviceID& leftDeviceID,
                                           const DeviceID& rightDeviceID);
};

// The same for 1 to 4 receivers with or without the Mac's own output. With the
// Mac and one receiver the pair needs no confirmation; with more, the Mac takes
// the center when the layout has one, else the last surround role. A bad count
// and the Mac listed among the receivers are reported as duplicateDevice.
struct MixedSurroundDeviceRoleRecommendations {
    static SurroundDeviceRoles assignments(std::span<const DeviceID> deviceIDs,
                                           const std::optional<DeviceID>& macLocalDeviceID,
                                           const std::optional<DeviceID>& leftDeviceID,
                                           const std::optional<DeviceID>& rightDeviceID);
};

}  // namespace quorvel
