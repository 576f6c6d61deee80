#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/acoustic/speaker_node.hpp"
#include "core/room/room_acoustic_measurement_coordinator.hpp"
#include "core/room/room_acoustic_speaker_emission.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// The running room measurement: the coordinator of the run, the measuring
// iPhone, the node built for each speaker at the start, and the emission
// preparation of the speaker being measured while one is held.
struct ActiveHostRoomAcousticMeasurement {
    RoomAcousticMeasurementCoordinator coordinator;
    DeviceID measurementDeviceID;
    std::map<DeviceID, SpeakerNode> speakers;
    std::optional<RoomAcousticSpeakerEmissionPrepare> speakerEmissionPrepare;
    bool isAutomaticMaintenance = false;
    // Host time by which the prepared speaker must report ready: the
    // coordinator times nothing between the iPhone's ready and the start,
    // so a speaker that never answers would hold the run for good.
    std::optional<std::uint64_t> speakerReadyDeadlineNanoseconds;
    // Preparations whose speaker has been measured: their late receipts
    // belong to this run and are dropped without a word.
    std::vector<RoomAcousticSpeakerEmissionPrepare> finishedPrepares;

    bool involves(const DeviceID& receiver) const {
        return receiver == measurementDeviceID || speakers.contains(receiver);
    }
};

}  // namespace quorvel
