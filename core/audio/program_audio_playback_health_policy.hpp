#pragma once

#include <cstdint>
#include <optional>

#include "core/audio/program_audio_playback_health.hpp"
#include "core/audio/program_audio_quality_recovery.hpp"
#include "core/audio/program_audio_status.hpp"

namespace quorvel {

// When a channel's playback health is worth showing again, and which reported
// failures enter the channel's quality recovery. Times are the caller's
// continuous-clock nanoseconds.
namespace ProgramAudioPlaybackHealthPolicy {

// An unchanged sample is shown again at most this often.
inline constexpr std::uint64_t republishIntervalNanoseconds = 5'000'000'000;

// A reportable difference: any loss or underrun counter, the lateness and
// output latency (a NaN on either side counts), the sign of the schedule
// lead, the thermal and power figures and the sample counters. Throughput,
// depths and peaks move all the time and do not count.
bool programAudioPlaybackHealthChanged(const ProgramAudioPlaybackHealth& published,
                                       const ProgramAudioPlaybackHealth& sample);

// Whether the sample replaces the published one now. `lastPublishedAt` is
// absent before the device's first publication.
bool shouldPublish(const std::optional<ProgramAudioPlaybackHealth>& published,
                   const ProgramAudioPlaybackHealth& sample,
                   std::optional<std::uint64_t> lastPublishedAt, std::uint64_t now);

// The issue a reported failure is recovered as; none for failures the quality
// recovery does not take up (the channel is then treated as lost).
std::optional<ProgramAudioQualityIssue> recoveredIssue(ProgramAudioFailure failure);

}  // namespace ProgramAudioPlaybackHealthPolicy

}  // namespace quorvel
