#pragma once

#include <cstdint>
#include <optional>

#include "core/input/remote_input_event.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_coding.hpp"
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

inline void to_json(Json& j, const RemoteInputEnvelope& value) {
    json::put(j, "grantID", value.grantID);
    json::put(j, "sequence", value.sequence);
    json::put(j, "displayID", value.displayID);
    json::put(j, "event", value.event);
    json::put(j, "sentAtNanoseconds", value.sentAtNanoseconds);
}

inline void from_json(const Json& j, RemoteInputEnvelope& value) {
    json::get(j, "grantID", value.grantID);
    json::get(j, "sequence", value.sequence);
    json::get(j, "displayID", value.displayID);
    json::get(j, "event", value.event);
    json::get(j, "sentAtNanoseconds", value.sentAtNanoseconds);
}

}  // namespace quorvel
