#pragma once

#include <string>

#include "core/protocol/receiver_capabilities.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/unicode_text.hpp"

namespace quorvel {

// What a receiver says about itself once it is paired: its identity, display
// name and capabilities. Decoded unchecked; validate() before use. Plain
// value; any thread.
struct ReceiverDescriptor {
    DeviceID id;
    std::string name;
    ReceiverCapabilities capabilities;

    // Throws ProtocolValidationError: invalidDeviceName, invalidNativeDimensions,
    // invalidRefreshRate, invalidInputCapabilities, invalidRoomAcousticMeasurement.
    void validate() const;

    // Names compare under canonical equivalence: a receiver may send its name
    // precomposed once and decomposed the next time.
    bool operator==(const ReceiverDescriptor& other) const {
        return id == other.id && canonicallyEquivalent(name, other.name) &&
               capabilities == other.capabilities;
    }
};

QUORVEL_JSON_DECLARE(ReceiverDescriptor);

}  // namespace quorvel
