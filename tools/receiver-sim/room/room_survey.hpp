#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/acoustic/bidirectional_acoustic_exchange.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "core/spatial/acoustic_range_observation.hpp"
#include "tools/receiver-sim/room/simulated_ranging_receiver.hpp"
#include "tools/receiver-sim/room/simulated_room.hpp"

namespace quorvel {

// Ranges the devices of a simulated room pair by pair, as the computer
// would: the tool's host half of each measurement and every device's
// receiver half, handed each other's messages directly on one manual
// runner, so the room's time is virtual and one measurement at a time
// fills the air. What comes back are the exchanges the host joined, under
// the session the caller names, for the geometry to solve.
//
// Threads: construct, measure and destroy on the thread that drives the
// runner.
class RoomSurvey {
public:
    struct Member {
        DeviceID id;
        SimulatedRoom::DeviceIndex index = 0;
    };

    // `room` must read its time from `runner`.
    RoomSurvey(std::shared_ptr<ManualTaskRunner> runner, std::shared_ptr<SimulatedRoom> room,
               std::vector<Member> members);
    ~RoomSurvey();
    RoomSurvey(const RoomSurvey&) = delete;
    RoomSurvey& operator=(const RoomSurvey&) = delete;

    // One measurement, `initiator` first; none when the host gave up (its
    // last status line is `lastStatus()`).
    std::optional<BidirectionalAcousticExchange> measure(const DeviceID& initiator,
                                                         const DeviceID& responder,
                                                         const Uuid& sessionID);
    // Every pair of the members, each way `perDirection` times, in member
    // order. Throws std::runtime_error with the host's status when one
    // measurement fails.
    std::vector<BidirectionalAcousticExchange> rangeEveryPair(const Uuid& sessionID,
                                                              int perDirection);
    const std::string& lastStatus() const { return lastStatus_; }

private:
    struct Side;

    const std::shared_ptr<ManualTaskRunner> runner_;
    const std::shared_ptr<SimulatedRoom> room_;
    std::vector<std::unique_ptr<Side>> sides_;
    std::string lastStatus_;
};

// The range from `source` to `destination` that their exchanges (either
// way) show: the median of their estimates, the spread of those estimates
// (largest less smallest, at least 1 cm) as the uncertainty, and the
// weakest signal-to-noise ratio and multipath quality among them; the
// room's clocks are mapped exactly, so the clock confidence is 1. None when
// no exchange joins the two.
std::optional<AcousticRangeObservation> rangeObservation(
    const std::vector<BidirectionalAcousticExchange>& exchanges, const DeviceID& source,
    const DeviceID& destination, std::uint64_t placementRevision);

}  // namespace quorvel
