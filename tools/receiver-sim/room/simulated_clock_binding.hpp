#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/clock/distributed_audio_clock_mapping.hpp"
#include "core/support/uuid.hpp"
#include "tools/receiver-sim/room/simulated_room.hpp"

namespace quorvel {

// The device-clock calibration a simulated receiver acknowledged last: the
// only thing a clock-bound start from the host may be bound to, and the
// mapping through which the host's instants reach the device's own clock.
struct SimulatedClockBinding {
    Uuid sessionID;  // the device session the clock runs in
    Uuid generation;
    Uuid calibrationID;
    DistributedAudioClockMapping mapping;

    bool operator==(const SimulatedClockBinding&) const = default;
};

// Asked when a clock-bound command arrives: the acknowledged calibration, or
// none while the receiver has none. An empty function stands for a host that
// runs no device clock with the receiver at all (the command-line tools).
using SimulatedClockBindingSource = std::function<std::optional<SimulatedClockBinding>()>;

// A host instant on the device's own clock, through `binding` as the receiver
// would convert it (so its error is the calibration's); without a binding,
// through the room's own relation of the two clocks. None when the mapping
// gives no instant.
inline std::optional<std::int64_t> deviceTimeOfHostInstant(
    const SimulatedRoom& room, SimulatedRoom::DeviceIndex device,
    const std::optional<SimulatedClockBinding>& binding, std::uint64_t hostNanoseconds) {
    if (!binding) return room.hostTime(device, hostNanoseconds);
    const auto mapped = binding->mapping.receiverTime(hostNanoseconds);
    if (!mapped || *mapped > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(*mapped);
}

}  // namespace quorvel
