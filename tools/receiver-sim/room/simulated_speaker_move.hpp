#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/listener/speaker_placement_motion_report.hpp"
#include "core/runtime/task_runner.hpp"
#include "tools/receiver-sim/room/simulated_room.hpp"

namespace quorvel {

// A scripted move of a simulated speaker: `startsAfter` its device session
// began, it is turned by `attitudeDeltaDegrees` and shaken at
// `peakUserAccelerationG` and `peakRotationRateRadiansPerSecond` over
// `movingFor`, then set down (at `movesTo` in the room, when given). Its
// placement revision goes up by one, and it reports the move twice: once
// while it settles (still for 0 ms), once it has been still for 1.5 s.
//
// With `afterSignal`, `startsAfter` counts from the moment the process is
// told to move its speakers (SIGUSR1 to a world's simulator) instead.
struct SimulatedSpeakerMove {
    std::chrono::milliseconds startsAfter{0};
    bool afterSignal = false;
    std::optional<RoomPoint> movesTo;
    double attitudeDeltaDegrees = 30;
    double peakUserAccelerationG = 0.4;
    double peakRotationRateRadiansPerSecond = 1.5;
    std::chrono::milliseconds movingFor{800};

    bool operator==(const SimulatedSpeakerMove&) const = default;

    // Called as the move starts: schedules both reports on `queue`; `send`
    // gets each one. The returned handles call them off.
    std::vector<TaskHandle> play(TaskRunner& queue, const DeviceID& speaker,
                                 const Uuid& deviceSession, std::uint64_t revisionBefore,
                                 std::function<void(SpeakerPlacementMotionReport)> send) const;
};

}  // namespace quorvel
