#pragma once

#include "core/protocol/device_session_roles.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_coding.hpp"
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

inline void to_json(Json& j, const DeviceSessionRequest& value) {
    json::put(j, "id", value.id);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "roles", value.roles);
}

inline void from_json(const Json& j, DeviceSessionRequest& value) {
    json::get(j, "id", value.id);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "roles", value.roles);
}

}  // namespace quorvel
