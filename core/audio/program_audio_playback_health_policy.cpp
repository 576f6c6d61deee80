/*
 * Decides when a playback-health sample should be published and which failures lead to a quality
 * recovery. Nothing is remembered here: the caller keeps the last published sample and its time
 * and passes both in. A reportable difference publishes at once, and otherwise the republish
 * interval decides.
 */
#include "core/audio/program_audio_playback_health_policy.hpp"

#include <cmath>

namespace quorvel {

namespace ProgramAudioPlaybackHealthPolicy {

namespace {

// Exact comparison, where NaN differs from everything, itself included.
bool differs(double a, double b) {
    // A NaN counts as a change on every call, so a sample carrying one is published without
    // waiting for the interval.
    return std::isnan(a) || std::isnan(b) || a != b;
}

// A lead of exactly 0 is not lagging, and neither is NaN, since the comparison is then false.
// Going from -3 to -8 ms is no change, from 2 to -1 ms is one.
bool isLagging(double leadMilliseconds) {
    return leadMilliseconds < 0;
}

}  // namespace

// Counters are compared for inequality, so one that falls back after a playout restart is reported
// just like one that grew.
bool programAudioPlaybackHealthChanged(const ProgramAudioPlaybackHealth& published,
                                       const ProgramAudioPlaybackHealth& sample) {
    return published.reorderedPackets != sample.reorderedPackets ||
           published.duplicatePackets != sample.duplicatePackets ||
           published.latePacketDrops != sample.latePacketDrops ||
           published.concealedPackets != sample.concealedPackets ||
           published.overflowPacketDrops != sample.overflowPacketDrops ||
           published.underrunCount != sample.underrunCount ||
           differs(published.maximumScheduleLatenessMilliseconds,
                   sample.maximumScheduleLatenessMilliseconds) ||
           differs(published.outputLatencyMilliseconds, sample.outputLatencyMilliseconds) ||
           isLagging(published.currentScheduleLeadMilliseconds) !=
               isLagging(sample.currentScheduleLeadMilliseconds) ||
           published.thermalStateRawValue != sample.thermalStateRawValue ||
           published.isLowPowerModeEnabled != sample.isLowPowerModeEnabled ||
           published.sourceFullScaleSampleCount != sample.sourceFullScaleSampleCount ||
           published.preLimiterOverrangeSampleCount != sample.preLimiterOverrangeSampleCount;
}

bool shouldPublish(const std::optional<ProgramAudioPlaybackHealth>& published,
                   const ProgramAudioPlaybackHealth& sample,
                   std::optional<std::uint64_t> lastPublishedAt, std::uint64_t now) {
    if (!published || programAudioPlaybackHealthChanged(*published, sample)) return true;
    if (!lastPublishedAt) return true;
    // The first test keeps the unsigned subtraction from wrapping: with `now` 1 ns before the last
    // publication, the difference would be huge and publish at once. An age of exactly 5 seconds
    // is enough.
    return now >= *lastPublishedAt && now - *lastPublishedAt >= republishIntervalNanoseconds;
}

// There is no default label, so a compiler can warn when a new failure is not sorted into either
// group.
std::optional<ProgramAudioQualityIssue> recoveredIssue(ProgramAudioFailure failure) {
    switch (failure) {
        case ProgramAudioFailure::playbackFailed:
            return ProgramAudioQualityIssue::playbackEngineFailure;
        case ProgramAudioFailure::interrupted:
            return ProgramAudioQualityIssue::audioInterruption;
        case ProgramAudioFailure::clockSynchronizationFailed:
            return ProgramAudioQualityIssue::deadlineInstability;
        case ProgramAudioFailure::unsupportedPlatform:
        case ProgramAudioFailure::unsupportedRoute:
        case ProgramAudioFailure::outputMuted:
        case ProgramAudioFailure::busy:
        case ProgramAudioFailure::invalidConfiguration:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace ProgramAudioPlaybackHealthPolicy

}  // namespace quorvel
