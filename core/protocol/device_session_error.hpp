/*
 * Gives device-session code one exception type, CaseError over an enum, so a handler can catch
 * DeviceSessionError once and tell the refusals apart by their case.
 */
#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Refusals of the device-session operations. They carry no user-facing text:
// the caller chooses what to show.
enum class DeviceSessionErrorCase {
    invalidRequestID,
    invalidReceiverID,
    emptyRoles,
    unknownRoles,
    calibrationSensorMustBeDedicated,
    inputControllerMustBeDedicated,
    noSupportedRoles,
    roleWasNotNegotiated,
    roleUpgradeSessionMismatch,
    roleUpgradeMustOnlyAddRoles,
    invalidTransition,
};
// The strings follow the declaration order of the enumerators, so a case inserted above needs its
// string at the same position here.
QUORVEL_ENUM_NAMES(DeviceSessionErrorCase, "invalidRequestID", "invalidReceiverID", "emptyRoles",
                   "unknownRoles", "calibrationSensorMustBeDedicated",
                   "inputControllerMustBeDedicated", "noSupportedRoles", "roleWasNotNegotiated",
                   "roleUpgradeSessionMismatch", "roleUpgradeMustOnlyAddRoles",
                   "invalidTransition");

using DeviceSessionError = CaseError<DeviceSessionErrorCase>;

}  // namespace quorvel
