#pragma once

#include <cstdint>
#include <optional>

#include "core/audio/program_audio_playback_health.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

enum class ProgramAudioQualityIssue {
    bufferUnderrun,
    bufferOverflow,
    deadlineInstability,
    packetLossBurst,
    outputLatencyJump,
    playbackEngineFailure,
    audioInterruption,
    thermalPressure,
};

QUORVEL_ENUM_NAMES(ProgramAudioQualityIssue, "bufferUnderrun", "bufferOverflow",
                   "deadlineInstability", "packetLossBurst", "outputLatencyJump",
                   "playbackEngineFailure", "audioInterruption", "thermalPressure");

// What the host does about one channel: keep watching, resynchronize it
// (attempt 1 or 2 of the window), keep it out until the window has passed,
// or nothing at all.
struct ProgramAudioQualityRecoveryDecision {
    enum class Kind { monitor, resynchronize, isolateUntilStable, healthy };

    Kind kind = Kind::healthy;
    std::optional<ProgramAudioQualityIssue> issue;
    int attempt = 0;  // resynchronize only

    static ProgramAudioQualityRecoveryDecision monitor(ProgramAudioQualityIssue issue) {
        return {Kind::monitor, issue, 0};
    }
    static ProgramAudioQualityRecoveryDecision resynchronize(ProgramAudioQualityIssue issue,
                                                             int attempt) {
        return {Kind::resynchronize, issue, attempt};
    }
    static ProgramAudioQualityRecoveryDecision isolateUntilStable(ProgramAudioQualityIssue issue) {
        return {Kind::isolateUntilStable, issue, 0};
    }
    static ProgramAudioQualityRecoveryDecision healthy() { return {}; }

    bool operator==(const ProgramAudioQualityRecoveryDecision&) const = default;
};

namespace ProgramAudioQualityRecoveryPolicy {
inline constexpr int maximumAutomaticRecoveriesPerWindow = 2;
inline constexpr std::uint64_t recoveryWindowNanoseconds = 30'000'000'000;
inline constexpr int moderateSampleEscalationCount = 2;
inline constexpr std::uint64_t packetBurstThreshold = 4;
inline constexpr double deadlineLeadThresholdMilliseconds = -5.0;
inline constexpr double latenessJumpMilliseconds = 8.0;
inline constexpr double outputLatencyJumpMilliseconds = 20.0;
inline constexpr int thermalPressureRawValue = 2;
}  // namespace ProgramAudioQualityRecoveryPolicy

// Judges one receiver channel's health samples against the previous one and
// grants at most two automatic recoveries per 30 s window. Sends nothing and
// starts no timer; the caller passes the time (one monotonic clock per
// monitor) and validates each sample first. A counter running backwards means
// the receiver restarted its playout: that sample only becomes the baseline.
// Plain value, used on the host model's main actor.
class ProgramAudioQualityRecoveryMonitor {
public:
    ProgramAudioQualityRecoveryDecision evaluate(const ProgramAudioPlaybackHealth& health,
                                                 std::uint64_t now);
    // For failures the receiver reports as such rather than as counters.
    ProgramAudioQualityRecoveryDecision recordAutomaticRecovery(ProgramAudioQualityIssue issue,
                                                                std::uint64_t now);
    // Forgets the baseline and the moderate count; the window stays.
    void resetBaseline();
    void reset();

    const std::optional<ProgramAudioPlaybackHealth>& previousHealth() const {
        return previousHealth_;
    }
    int consecutiveModerateSamples() const { return consecutiveModerateSamples_; }
    int automaticRecoveryAttempts() const { return automaticRecoveryAttempts_; }
    std::optional<std::uint64_t> recoveryWindowStartedAtNanoseconds() const {
        return recoveryWindowStartedAtNanoseconds_;
    }

private:
    bool windowExpired(std::uint64_t now) const;
    ProgramAudioQualityRecoveryDecision escalate(ProgramAudioQualityIssue issue, std::uint64_t now);

    std::optional<ProgramAudioPlaybackHealth> previousHealth_;
    int consecutiveModerateSamples_ = 0;
    int automaticRecoveryAttempts_ = 0;
    std::optional<std::uint64_t> recoveryWindowStartedAtNanoseconds_;
};

}  // namespace quorvel
