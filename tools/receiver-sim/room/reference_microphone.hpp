#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/acoustic/acoustic_chirp_specification.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "core/spatial/reference_acoustic_arrival_observation.hpp"
#include "tools/receiver-sim/room/simulated_room.hpp"

namespace quorvel {

// A device of the simulated room that listens while the speakers of a group
// each play one pulse at one presentation instant of the master clock (the
// computer's, which is room time), finds each speaker's pulse in its
// capture and reports when it arrived, on the master clock, as the
// output-skew measurement expects. Each speaker plays a sweep of its own
// band, so pulses that overlap in the air are told apart. The arrival is
// what the room makes of it: the speaker's own output latency, the flight
// and the microphone's input latency (taken off at the reported figure),
// plus the error this device makes in mapping its clock to the master
// clock in that round.
//
// Threads: on the thread that drives the runner.
class ReferenceMicrophone {
public:
    struct Options {
        Uuid sessionID;
        DeviceID referenceDeviceID;
        SimulatedRoom::DeviceIndex microphone = 0;
        std::uint64_t placementRevision = 1;
        Uuid microphoneRouteRevision;
        Bytes routeFingerprint{0x4D};
    };
    struct Speaker {
        DeviceID id;
        SimulatedRoom::DeviceIndex index = 0;
    };
    // How long the microphone listens from the presentation instant.
    static constexpr double kCaptureSeconds = 0.4;

    // `room` must read its time from `runner`.
    ReferenceMicrophone(std::shared_ptr<ManualTaskRunner> runner,
                        std::shared_ptr<SimulatedRoom> room, Options options);

    // The pulse the group's `position`-th speaker plays (0...4).
    static AcousticChirpSpecification pulse(std::size_t position);

    // One round: every speaker plays its pulse at `presentationTime` (room
    // nanoseconds, after now); the room's time runs past the capture, and
    // one observation per speaker comes back, in the speakers' order. A
    // pulse not found leaves its speaker out. `mappingErrorMilliseconds`
    // moves every arrival of the round and lowers the clock confidence (1
    // at no error, 0 at 10 ms).
    std::vector<ReferenceAcousticArrivalObservation> playRound(const std::vector<Speaker>& speakers,
                                                               std::uint64_t presentationTime,
                                                               double mappingErrorMilliseconds = 0);

private:
    const std::shared_ptr<ManualTaskRunner> runner_;
    const std::shared_ptr<SimulatedRoom> room_;
    const Options options_;
};

}  // namespace quorvel
