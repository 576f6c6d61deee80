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

// What a clock-bound command from the host can be bound to, asked when one
// arrives: whether the host runs a device clock with the receiver at all (the
// command-line tools do not, and get the room's own relation of the clocks),
// and the calibration the receiver acknowledged last, if any.
struct SimulatedClockState {
    bool hostRunsDeviceClock = false;
    std::optional<SimulatedClockBinding> acknowledged;

    // Whether a command bound to these identifiers may run: any, without a
    // device clock; only the acknowledged calibration's, with one.
    bool admits(const Uuid& sessionID, const Uuid& generation, const Uuid& calibrationID) const {
        if (!hostRunsDeviceClock) return true;
        return acknowledged && acknowledged->sessionID == sessionID &&
               acknowledged->generation == generation &&
               acknowledged->calibrationID == calibrationID;
    }
};

using SimulatedClockBindingSource = std::function<SimulatedClockState()>;

// A host instant on the device's own clock, through the acknowledged
// calibration as the receiver would convert it (so its error is the
// calibration's); without a device clock, through the room's own relation of
// the two clocks. None when the mapping gives no instant.
inline std::optional<std::int64_t> deviceTimeOfHostInstant(const SimulatedRoom& room,
                                                           SimulatedRoom::DeviceIndex device,
                                                           const SimulatedClockState& clock,
                                                           std::uint64_t hostNanoseconds) {
    if (!clock.hostRunsDeviceClock) return room.hostTime(device, hostNanoseconds);
    if (!clock.acknowledged) return std::nullopt;
    const auto mapped = clock.acknowledged->mapping.receiverTime(hostNanoseconds);
    if (!mapped || *mapped > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(*mapped);
}

// The other way: an instant of the device's own clock on the computer's
// clock, as the receiver would report it. Without a device clock, through the
// room's relation (or as it stands, without a room).
inline std::optional<std::uint64_t> hostInstantOfDeviceTime(const SimulatedRoom* room,
                                                            SimulatedRoom::DeviceIndex device,
                                                            const SimulatedClockState& clock,
                                                            std::int64_t deviceNanoseconds) {
    if (!clock.hostRunsDeviceClock) {
        if (room) return room->roomTimeOfHostTime(device, deviceNanoseconds);
        if (deviceNanoseconds < 0) return std::nullopt;
        return static_cast<std::uint64_t>(deviceNanoseconds);
    }
    if (!clock.acknowledged || deviceNanoseconds < 0) return std::nullopt;
    return clock.acknowledged->mapping.hostTime(static_cast<std::uint64_t>(deviceNanoseconds));
}

}  // namespace quorvel
