#include "core/audio/program_audio_playback_health.hpp"

namespace quorvel {

void to_json(Json& j, const ProgramAudioPlaybackHealth& value) {
    json::put(j, "receivedPackets", value.receivedPackets);
    json::put(j, "scheduledPackets", value.scheduledPackets);
    json::put(j, "reorderedPackets", value.reorderedPackets);
    json::put(j, "duplicatePackets", value.duplicatePackets);
    json::put(j, "latePacketDrops", value.latePacketDrops);
    json::put(j, "concealedPackets", value.concealedPackets);
    json::put(j, "overflowPacketDrops", value.overflowPacketDrops);
    json::put(j, "underrunCount", value.underrunCount);
    json::put(j, "pendingPacketCount", value.pendingPacketCount);
    json::put(j, "scheduledFrameDepth", value.scheduledFrameDepth);
    json::put(j, "peakScheduledFrameDepth", value.peakScheduledFrameDepth);
    json::put(j, "currentScheduleLeadMilliseconds", value.currentScheduleLeadMilliseconds);
    json::put(j, "maximumScheduleLatenessMilliseconds", value.maximumScheduleLatenessMilliseconds);
    json::put(j, "outputLatencyMilliseconds", value.outputLatencyMilliseconds);
    json::put(j, "thermalStateRawValue", value.thermalStateRawValue);
    json::put(j, "isLowPowerModeEnabled", value.isLowPowerModeEnabled);
    json::put(j, "sourcePeakAmplitude", value.sourcePeakAmplitude);
    json::put(j, "renderedPeakAmplitude", value.renderedPeakAmplitude);
    json::put(j, "sourceFullScaleSampleCount", value.sourceFullScaleSampleCount);
    json::put(j, "preLimiterOverrangeSampleCount", value.preLimiterOverrangeSampleCount);
}

void from_json(const Json& j, ProgramAudioPlaybackHealth& value) {
    json::get(j, "receivedPackets", value.receivedPackets);
    json::get(j, "scheduledPackets", value.scheduledPackets);
    json::get(j, "reorderedPackets", value.reorderedPackets);
    json::get(j, "duplicatePackets", value.duplicatePackets);
    json::get(j, "latePacketDrops", value.latePacketDrops);
    json::get(j, "concealedPackets", value.concealedPackets);
    json::get(j, "overflowPacketDrops", value.overflowPacketDrops);
    json::get(j, "underrunCount", value.underrunCount);
    json::get(j, "pendingPacketCount", value.pendingPacketCount);
    json::get(j, "scheduledFrameDepth", value.scheduledFrameDepth);
    json::get(j, "peakScheduledFrameDepth", value.peakScheduledFrameDepth);
    json::get(j, "currentScheduleLeadMilliseconds", value.currentScheduleLeadMilliseconds);
    json::get(j, "maximumScheduleLatenessMilliseconds", value.maximumScheduleLatenessMilliseconds);
    json::get(j, "outputLatencyMilliseconds", value.outputLatencyMilliseconds);
    json::get(j, "thermalStateRawValue", value.thermalStateRawValue);
    json::get(j, "isLowPowerModeEnabled", value.isLowPowerModeEnabled);
    json::get(j, "sourcePeakAmplitude", value.sourcePeakAmplitude);
    json::get(j, "renderedPeakAmplitude", value.renderedPeakAmplitude);
    json::get(j, "sourceFullScaleSampleCount", value.sourceFullScaleSampleCount);
    json::get(j, "preLimiterOverrangeSampleCount", value.preLimiterOverrangeSampleCount);
}

}  // namespace quorvel
