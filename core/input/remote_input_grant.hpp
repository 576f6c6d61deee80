#pragma once

#include <cstdint>

#include "core/input/remote_input_capabilities.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_coding.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// A receiver's request for the kinds of input it wants to send (may be empty).
// Plain value; any thread.
struct RemoteInputCapabilityRequest {
    DeviceID receiverID;
    DeviceID displayID;  // a receiver's display is keyed by its own DeviceID
    RemoteInputCapabilities capabilities;

    bool operator==(const RemoteInputCapabilityRequest&) const = default;
};

// The host's time-limited permission for one receiver to send input.
struct RemoteInputGrant {
    Uuid id;  // fresh for every grant
    DeviceID receiverID;
    DeviceID displayID;
    RemoteInputCapabilities capabilities;
    // Counted from the moment the host issued the grant.
    std::uint64_t validForMilliseconds = 0;

    bool operator==(const RemoteInputGrant&) const = default;
};

inline void to_json(Json& j, const RemoteInputCapabilityRequest& value) {
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "displayID", value.displayID);
    json::put(j, "capabilities", value.capabilities);
}

inline void from_json(const Json& j, RemoteInputCapabilityRequest& value) {
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "displayID", value.displayID);
    json::get(j, "capabilities", value.capabilities);
}

inline void to_json(Json& j, const RemoteInputGrant& value) {
    json::put(j, "id", value.id);
    json::put(j, "receiverID", value.receiverID);
    json::put(j, "displayID", value.displayID);
    json::put(j, "capabilities", value.capabilities);
    json::put(j, "validForMilliseconds", value.validForMilliseconds);
}

inline void from_json(const Json& j, RemoteInputGrant& value) {
    json::get(j, "id", value.id);
    json::get(j, "receiverID", value.receiverID);
    json::get(j, "displayID", value.displayID);
    json::get(j, "capabilities", value.capabilities);
    json::get(j, "validForMilliseconds", value.validForMilliseconds);
}

}  // namespace quorvel
