#pragma once

#include <cstdint>

#include "core/input/remote_input_capabilities.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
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

QUORVEL_JSON_DECLARE(RemoteInputCapabilityRequest);
QUORVEL_JSON_DECLARE(RemoteInputGrant);

}  // namespace quorvel
