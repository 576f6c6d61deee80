/*
 * Turns the successive health samples of a channel into recovery decisions. evaluate compares each
 * sample with the stored previous one, looks for severe signs first and then for mild ones, which
 * count only when they repeat. Both paths, and failures passed to recordAutomaticRecovery, end in
 * escalate, which spends attempts from one shared time window. The baseline and that window are
 * separate state, so dropping the baseline gives back no attempts.
 */
#include "core/audio/program_audio_quality_recovery.hpp"

#include <array>
#include <cmath>

namespace quorvel {

namespace {

namespace Policy = ProgramAudioQualityRecoveryPolicy;
using Decision = ProgramAudioQualityRecoveryDecision;
using Issue = ProgramAudioQualityIssue;

// A drop in one of these counts marks a restarted playout. The late and concealed counts must stay
// listed, because evaluate subtracts them unsigned and a decrease would wrap to a huge loss.
std::array<std::uint64_t, 8> counters(const ProgramAudioPlaybackHealth& h) {
    return {h.receivedPackets, h.scheduledPackets, h.reorderedPackets,    h.duplicatePackets,
            h.latePacketDrops, h.concealedPackets, h.overflowPacketDrops, h.underrunCount};
}

bool runsBackwards(const ProgramAudioPlaybackHealth& sample,
                   const ProgramAudioPlaybackHealth& baseline) {
    const auto now = counters(sample);
    const auto before = counters(baseline);
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i] < before[i]) return true;
    }
    return false;
}

// Heat alone is only monitored and spends no attempt; a sample without a thermal reading counts as
// healthy.
Decision thermalVerdict(const ProgramAudioPlaybackHealth& sample) {
    if (sample.thermalStateRawValue &&
        *sample.thermalStateRawValue >= Policy::thermalPressureRawValue) {
        return Decision::monitor(Issue::thermalPressure);
    }
    return Decision::healthy();
}

}  // namespace

// Needs a started window, which both callers check first. The comparison with start precedes the
// subtraction, which would wrap; a clock behind the start counts as expired.
bool ProgramAudioQualityRecoveryMonitor::windowExpired(std::uint64_t now) const {
    const std::uint64_t start = *recoveryWindowStartedAtNanoseconds_;
    return now < start || now - start >= Policy::recoveryWindowNanoseconds;
}

// The window is fixed from its first escalation. Escalations at 0, 5 and 10 s give attempt 1,
// attempt 2 and isolation; one at 30 s opens a new window with attempt 1.
Decision ProgramAudioQualityRecoveryMonitor::escalate(Issue issue, std::uint64_t now) {
    if (!recoveryWindowStartedAtNanoseconds_ || windowExpired(now)) {
        automaticRecoveryAttempts_ = 0;
        recoveryWindowStartedAtNanoseconds_ = now;
    }
    if (automaticRecoveryAttempts_ >= Policy::maximumAutomaticRecoveriesPerWindow) {
        return Decision::isolateUntilStable(issue);
    }
    ++automaticRecoveryAttempts_;
    return Decision::resynchronize(issue, automaticRecoveryAttempts_);
}

Decision ProgramAudioQualityRecoveryMonitor::evaluate(const ProgramAudioPlaybackHealth& health,
                                                      std::uint64_t now) {
    if (recoveryWindowStartedAtNanoseconds_ && windowExpired(now)) {
        recoveryWindowStartedAtNanoseconds_.reset();
        automaticRecoveryAttempts_ = 0;
    }
    if (!previousHealth_ || runsBackwards(health, *previousHealth_)) {
        previousHealth_ = health;
        consecutiveModerateSamples_ = 0;
        return thermalVerdict(health);
    }
    // Copied before the overwrite, so that every return below leaves the new sample as the next
    // baseline.
    const ProgramAudioPlaybackHealth baseline = *previousHealth_;
    previousHealth_ = health;
    const std::uint64_t late = health.latePacketDrops - baseline.latePacketDrops;
    const std::uint64_t concealed = health.concealedPackets - baseline.concealedPackets;
    auto escalateNow = [&](Issue issue) {
        consecutiveModerateSamples_ = 0;
        return escalate(issue, now);
    };
    if (health.underrunCount != baseline.underrunCount) return escalateNow(Issue::bufferUnderrun);
    if (health.overflowPacketDrops != baseline.overflowPacketDrops) {
        return escalateNow(Issue::bufferOverflow);
    }
    if (concealed >= Policy::packetBurstThreshold) return escalateNow(Issue::packetLossBurst);
    // An empty queue and a lead of -5 ms or less are both required, plus 4 late packets or an 8 ms
    // lateness jump. Four late packets with frames still queued count only as moderate.
    if (health.scheduledFrameDepth == 0 &&
        health.currentScheduleLeadMilliseconds <= Policy::deadlineLeadThresholdMilliseconds &&
        (late >= Policy::packetBurstThreshold ||
         health.maximumScheduleLatenessMilliseconds -
                 baseline.maximumScheduleLatenessMilliseconds >=
             Policy::latenessJumpMilliseconds)) {
        return escalateNow(Issue::deadlineInstability);
    }
    if (std::fabs(health.outputLatencyMilliseconds - baseline.outputLatencyMilliseconds) >=
        Policy::outputLatencyJumpMilliseconds) {
        return escalateNow(Issue::outputLatencyJump);
    }
    if (late == 0 && concealed == 0) {
        consecutiveModerateSamples_ = 0;
        return thermalVerdict(health);
    }
    // Concealment names the issue when packets were also late. The first such sample is monitored,
    // a second in a row escalates, and a loss-free sample between them restarts the count.
    const Issue issue = concealed > 0 ? Issue::packetLossBurst : Issue::deadlineInstability;
    ++consecutiveModerateSamples_;
    if (consecutiveModerateSamples_ < Policy::moderateSampleEscalationCount) {
        return Decision::monitor(issue);
    }
    consecutiveModerateSamples_ = 0;
    return escalate(issue, now);
}

Decision ProgramAudioQualityRecoveryMonitor::recordAutomaticRecovery(Issue issue,
                                                                     std::uint64_t now) {
    consecutiveModerateSamples_ = 0;
    return escalate(issue, now);
}

void ProgramAudioQualityRecoveryMonitor::resetBaseline() {
    previousHealth_.reset();
    consecutiveModerateSamples_ = 0;
}

void ProgramAudioQualityRecoveryMonitor::reset() {
    *this = ProgramAudioQualityRecoveryMonitor{};
}

}  // namespace quorvel
