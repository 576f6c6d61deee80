#include "core/audio/program_audio_playback_health.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioPlaybackHealth, receivedPackets, scheduledPackets, reorderedPackets,
                    duplicatePackets, latePacketDrops, concealedPackets, overflowPacketDrops,
                    underrunCount, pendingPacketCount, scheduledFrameDepth, peakScheduledFrameDepth,
                    currentScheduleLeadMilliseconds, maximumScheduleLatenessMilliseconds,
                    outputLatencyMilliseconds, thermalStateRawValue, isLowPowerModeEnabled,
                    sourcePeakAmplitude, renderedPeakAmplitude, sourceFullScaleSampleCount,
                    preLimiterOverrangeSampleCount)

}  // namespace quorvel
