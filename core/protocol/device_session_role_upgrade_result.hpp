#pragma once

#include <optional>

#include "core/protocol/device_session_request.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

enum class DeviceSessionRoleUpgradeFailure { unsupportedRoles, invalidTransition };
QUORVEL_ENUM_NAMES(DeviceSessionRoleUpgradeFailure, "unsupportedRoles", "invalidTransition");

// The receiver's answer to a role upgrade. Plain value; any thread.
struct DeviceSessionRoleUpgradeResult {
    DeviceSessionRequest request;
    bool accepted = false;
    std::optional<DeviceSessionRoleUpgradeFailure> failure;

    // Throws DeviceSessionError: the request's own errors,
    // roleUpgradeSessionMismatch, invalidTransition (an answer that
    // contradicts itself).
    void validate(const Uuid& expectedRequestID) const {
        request.validate();
        if (request.id != expectedRequestID) {
            throw DeviceSessionError(DeviceSessionErrorCase::roleUpgradeSessionMismatch);
        }
        if (accepted == failure.has_value()) {
            throw DeviceSessionError(DeviceSessionErrorCase::invalidTransition);
        }
    }

    bool operator==(const DeviceSessionRoleUpgradeResult&) const = default;
};

QUORVEL_JSON_DECLARE(DeviceSessionRoleUpgradeResult);

}  // namespace quorvel
