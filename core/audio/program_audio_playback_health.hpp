#pragma once

#include <cstdint>
#include <optional>

#include "core/audio/program_audio_error.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// A receiver's playout counters and current playout figures, sent inside its
// status while it plays. The counters only grow during one playout; a smaller
// value means the receiver restarted it.
struct ProgramAudioPlaybackHealth {
    std::uint64_t receivedPackets = 0;
    std::uint64_t scheduledPackets = 0;
    std::uint64_t reorderedPackets = 0;
    std::uint64_t duplicatePackets = 0;
    std::uint64_t latePacketDrops = 0;
    std::uint64_t concealedPackets = 0;
    std::uint64_t overflowPacketDrops = 0;
    std::uint64_t underrunCount = 0;
    std::uint16_t pendingPacketCount = 0;
    std::uint32_t scheduledFrameDepth = 0;
    std::uint32_t peakScheduledFrameDepth = 0;
    double currentScheduleLeadMilliseconds = 0;
    double maximumScheduleLatenessMilliseconds = 0;
    double outputLatencyMilliseconds = 0;
    // As the receiver's system reports it: 0 nominal, 1 fair, 2 serious, 3 critical.
    std::optional<int> thermalStateRawValue;
    std::optional<bool> isLowPowerModeEnabled;
    std::optional<double> sourcePeakAmplitude;
    std::optional<double> renderedPeakAmplitude;
    std::optional<std::uint64_t> sourceFullScaleSampleCount;
    std::optional<std::uint64_t> preLimiterOverrangeSampleCount;

    // Throws ProgramAudioError(invalidConfiguration) when a bound is broken.
    void validate() const;

    bool operator==(const ProgramAudioPlaybackHealth&) const = default;
};

QUORVEL_JSON_DECLARE(ProgramAudioPlaybackHealth);

}  // namespace quorvel
