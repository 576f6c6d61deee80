#pragma once

#include <string>

#include "core/clock/clock_synchronization_update.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// One device clock as the calibration panel lists it: the receiver, its name
// when the row was made, and its node's state then.
struct DeviceClockDiagnosticSummary {
    DeviceID id;
    std::string deviceName;
    ClockSynchronizationNodeDiagnostic diagnostic;
    bool operator==(const DeviceClockDiagnosticSummary&) const = default;
};

}  // namespace quorvel
