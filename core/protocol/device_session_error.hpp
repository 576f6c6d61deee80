#pragma once

#include <exception>
#include <string_view>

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
QUORVEL_ENUM_NAMES(DeviceSessionErrorCase, "invalidRequestID", "invalidReceiverID", "emptyRoles",
                   "unknownRoles", "calibrationSensorMustBeDedicated",
                   "inputControllerMustBeDedicated", "noSupportedRoles", "roleWasNotNegotiated",
                   "roleUpgradeSessionMismatch", "roleUpgradeMustOnlyAddRoles",
                   "invalidTransition");

class DeviceSessionError : public std::exception {
public:
    explicit DeviceSessionError(DeviceSessionErrorCase c) : case_(c) {}
    DeviceSessionErrorCase errorCase() const { return case_; }
    // The case name; the error has no text of its own.
    std::string_view description() const { return caseName(case_); }
    // Case names are NUL-terminated literals.
    const char* what() const noexcept override { return description().data(); }

    bool operator==(const DeviceSessionError& other) const { return case_ == other.case_; }

private:
    DeviceSessionErrorCase case_;
};

}  // namespace quorvel
