/*
 * Lists the JSON fields of a receiver's playout figures and checks their bounds, both singly and
 * against each other, stopping at the first one broken.
 */
#include "core/audio/program_audio_playback_health.hpp"

#include "core/audio/program_audio_checks.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioPlaybackHealth, receivedPackets, scheduledPackets, reorderedPackets,
                    duplicatePackets, latePacketDrops, concealedPackets, overflowPacketDrops,
                    underrunCount, pendingPacketCount, scheduledFrameDepth, peakScheduledFrameDepth,
                    currentScheduleLeadMilliseconds, maximumScheduleLatenessMilliseconds,
                    outputLatencyMilliseconds, thermalStateRawValue, isLowPowerModeEnabled,
                    sourcePeakAmplitude, renderedPeakAmplitude, sourceFullScaleSampleCount,
                    preLimiterOverrangeSampleCount)

void ProgramAudioPlaybackHealth::validate() const {
    using namespace program_audio_checks;
    require(pendingPacketCount <= 128);
    require(scheduledFrameDepth <= 240'000);
    // The peak includes the present depth: a depth of 4,800 with a peak of 2,400 is refused, equal
    // values pass.
    require(peakScheduledFrameDepth <= 240'000 && peakScheduledFrameDepth >= scheduledFrameDepth);
    // Each counter is compared with the received total on its own, not as a sum, so 10 received
    // with 10 scheduled and 10 reordered passes.
    require(receivedPackets >= scheduledPackets && receivedPackets >= reorderedPackets &&
            receivedPackets >= overflowPacketDrops);
    // The lead may be negative, which the health policy reads as lagging.
    require(finiteWithin(currentScheduleLeadMilliseconds, -120, 500));
    require(finiteWithin(maximumScheduleLatenessMilliseconds, 0, 120));
    require(finiteWithin(outputLatencyMilliseconds, 0, 1000));
    // Optional figures are checked only when present; leaving them out breaks no rule.
    if (sourcePeakAmplitude) require(finiteWithin(*sourcePeakAmplitude, 0, 1));
    if (renderedPeakAmplitude) require(finiteWithin(*renderedPeakAmplitude, 0, 1));
    if (thermalStateRawValue) require(*thermalStateRawValue >= 0 && *thermalStateRawValue <= 3);
}

}  // namespace quorvel
