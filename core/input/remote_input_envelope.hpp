#pragma once

#include <cstdint>
#include <optional>

#include "core/input/remote_input_event.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// One input event sent under a grant. The sequence is a per-grant counter that
// starts above 0 and strictly increases. Plain value; any thread.
struct RemoteInputEnvelope {
    Uuid grantID;
    std::uint64_t sequence = 0;
    DeviceID displayID;
    RemoteInputEvent event;
    // The receiver's send time on its own clock, nanoseconds.
    std::optional<std::uint64_t> sentAtNanoseconds;

    bool operator==(const RemoteInputEnvelope&) const = default;
};

QUORVEL_JSON_DECLARE(RemoteInputEnvelope);

}  // namespace quorvel
