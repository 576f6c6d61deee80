/*
 * Turns a scripted speaker move into two delayed motion reports that share one revision and differ
 * only in how long the speaker has been still.
 */
#include "tools/receiver-sim/room/simulated_speaker_move.hpp"

#include "core/listener/listener_acoustic_localization_limits.hpp"

namespace quorvel {

std::vector<TaskHandle> SimulatedSpeakerMove::play(
    TaskRunner& queue, const DeviceID& speaker, const Uuid& deviceSession,
    std::uint64_t revisionBefore, std::function<void(SpeakerPlacementMotionReport)> send) const {
    // Captures the move by value, so the timers do not depend on this object staying alive.
    const auto report = [move = *this, speaker, deviceSession,
                         revisionBefore](std::int64_t stillMilliseconds) {
        return SpeakerPlacementMotionReport{
            deviceSession,
            {speaker, revisionBefore + 1, move.attitudeDeltaDegrees, move.peakUserAccelerationG,
             move.peakRotationRateRadiansPerSecond, stillMilliseconds, true}};
    };
    const std::chrono::milliseconds settled{
        ListenerAcousticLocalizationLimits::placementStableDurationMilliseconds};
    std::vector<TaskHandle> handles;
    // Both delays count from this call: with 800 ms of movement and a 1500 ms settling time, the
    // reports come at 800 and 2300 ms.
    handles.push_back(queue.postDelayed(movingFor, [send, report] { send(report(0)); }));
    handles.push_back(queue.postDelayed(
        movingFor + settled, [send, report, settled] { send(report(settled.count())); }));
    return handles;
}

}  // namespace quorvel
