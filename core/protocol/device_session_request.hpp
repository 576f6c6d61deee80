#pragma once

#include "core/protocol/device_session_roles.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// Names one device session and the roles asked of it. A role upgrade keeps
// the session's id and asks for more roles. Plain value; any thread.
struct DeviceSessionRequest {
    Uuid id;
    DeviceID receiverID;
    DeviceSessionRoles roles;

    // Throws DeviceSessionError: invalidRequestID, invalidReceiverID, then the
    // role-set errors (empty not allowed).
    void validate() const {
        if (id.isZero()) throw DeviceSessionError(DeviceSessionErrorCase::invalidRequestID);
        if (receiverID.isZero())
            throw DeviceSessionError(DeviceSessionErrorCase::invalidReceiverID);
        roles.validate(false);
    }

    bool operator==(const DeviceSessionRequest&) const = default;
};

QUORVEL_JSON_DECLARE(DeviceSessionRequest);

}  // namespace quorvel
