#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/listener/speaker_placement_motion_report.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

// A scripted move of a simulated speaker: it is turned by
// `attitudeDeltaDegrees` and shaken at `peakUserAccelerationG` and
// `peakRotationRateRadiansPerSecond` over `movingFor`, then set down. Its
// placement revision goes up by one, and it reports the move twice: once
// while it settles (still for 0 ms), once it has been still for 1.5 s.
struct SimulatedSpeakerMove {
    double attitudeDeltaDegrees = 30;
    double peakUserAccelerationG = 0.4;
    double peakRotationRateRadiansPerSecond = 1.5;
    std::chrono::milliseconds movingFor{800};

    // Schedules both reports on `queue`, from now on; `send` gets each one.
    // The returned handles call them off.
    std::vector<TaskHandle> play(TaskRunner& queue, const DeviceID& speaker,
                                 const Uuid& deviceSession, std::uint64_t revisionBefore,
                                 std::function<void(SpeakerPlacementMotionReport)> send) const;
};

}  // namespace quorvel
