#pragma once

#include <string>

#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/surround_output_capabilities.hpp"
#include "core/surround/surround_output_device_kind.hpp"

namespace quorvel {

// One output that can play a channel of the Mac's sound: the Mac's own output
// (under the host's DeviceID), an iPad or an iPhone.
struct SurroundOutputNode {
    Uuid id;
    DeviceID deviceID;
    SurroundOutputDeviceKind kind = SurroundOutputDeviceKind::iPadRemote;
    std::string displayName;
    SurroundOutputCapabilities capabilities;

    bool operator==(const SurroundOutputNode&) const = default;
};

QUORVEL_JSON_DECLARE(SurroundOutputNode);

}  // namespace quorvel
