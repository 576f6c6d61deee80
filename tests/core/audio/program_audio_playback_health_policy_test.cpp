/*
 * Checks when a playback health sample is worth publishing and how a reported failure turns into a
 * recovery decision. A fixed sample is edited one aspect at a time to separate changes that count
 * from ordinary movement, and the publishing rule then combines that comparison with the time
 * since the last publication. The last test maps failures to quality issues and feeds them to a
 * single monitor, whose answers depend on the calls before, so its steps must stay in time order.
 */
#include "core/audio/program_audio_playback_health_policy.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace ProgramAudioPlaybackHealthPolicy;

constexpr std::uint64_t kSecond = 1'000'000'000;
// NaN compares unequal to itself, so a field holding it reads as changed even when both samples
// carry the same NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Returns a new value on each call, so a row can edit its copy while the comparison still gets the
// untouched sample. The low power flag and the sample counters are not set here on purpose for the
// table: rows that give them false or 0 expect a change, so a value that appears differs from an
// absent one.
ProgramAudioPlaybackHealth published() {
    ProgramAudioPlaybackHealth health;
    health.receivedPackets = 1000;
    health.scheduledPackets = 990;
    health.currentScheduleLeadMilliseconds = 2.0;
    health.maximumScheduleLatenessMilliseconds = 1.5;
    health.outputLatencyMilliseconds = 40;
    health.sourcePeakAmplitude = 0.5;
    health.renderedPeakAmplitude = 0.4;
    health.thermalStateRawValue = 0;
    return health;
}

TEST(ProgramAudioPlaybackHealthChange, OnlyReportableFieldsCount) {
    using Health = ProgramAudioPlaybackHealth;
    struct Case {
        const char* what;
        std::function<void(Health&)> edit;
        bool changed;
    };
    const Case cases[] = {
        {"nothing", [](Health&) {}, false},
        {"received packets", [](Health& h) { h.receivedPackets += 500; }, false},
        {"scheduled packets", [](Health& h) { h.scheduledPackets += 1; }, false},
        {"pending packets", [](Health& h) { h.pendingPacketCount = 9; }, false},
        {"frame depths", [](Health& h) { h.scheduledFrameDepth = h.peakScheduledFrameDepth = 960; },
         false},
        {"peaks",
         [](Health& h) {
             // One peak moves and the other disappears, because neither a new level nor a lost
             // reading may count as a change.
             h.sourcePeakAmplitude = 0.9;
             h.renderedPeakAmplitude.reset();
         },
         false},
        {"lead stays positive", [](Health& h) { h.currentScheduleLeadMilliseconds = 30; }, false},
        {"lead 2.0 to -0.5", [](Health& h) { h.currentScheduleLeadMilliseconds = -0.5; }, true},
        {"lead to zero stays on the same side",
         [](Health& h) { h.currentScheduleLeadMilliseconds = 0; }, false},
        {"reordered", [](Health& h) { ++h.reorderedPackets; }, true},
        {"duplicates", [](Health& h) { ++h.duplicatePackets; }, true},
        {"late drops", [](Health& h) { ++h.latePacketDrops; }, true},
        {"concealed", [](Health& h) { ++h.concealedPackets; }, true},
        {"overflow drops", [](Health& h) { ++h.overflowPacketDrops; }, true},
        {"underruns", [](Health& h) { ++h.underrunCount; }, true},
        {"lateness", [](Health& h) { h.maximumScheduleLatenessMilliseconds = 1.75; }, true},
        {"lateness NaN", [](Health& h) { h.maximumScheduleLatenessMilliseconds = kNaN; }, true},
        {"output latency", [](Health& h) { h.outputLatencyMilliseconds = 41; }, true},
        {"output latency NaN", [](Health& h) { h.outputLatencyMilliseconds = kNaN; }, true},
        {"thermal state", [](Health& h) { h.thermalStateRawValue = 2; }, true},
        {"thermal state gone", [](Health& h) { h.thermalStateRawValue.reset(); }, true},
        {"low power appears", [](Health& h) { h.isLowPowerModeEnabled = false; }, true},
        {"full-scale samples", [](Health& h) { h.sourceFullScaleSampleCount = 0; }, true},
        {"over-range samples", [](Health& h) { h.preLimiterOverrangeSampleCount = 3; }, true},
    };
    for (const auto& c : cases) {
        auto sample = published();
        c.edit(sample);
        EXPECT_EQ(programAudioPlaybackHealthChanged(published(), sample), c.changed) << c.what;
    }
    // A NaN is a change even against itself.
    auto nan = published();
    nan.outputLatencyMilliseconds = kNaN;
    EXPECT_TRUE(programAudioPlaybackHealthChanged(nan, nan));
}

// An unchanged sample waits until a full 5 s have passed, with the limit included: 104.9 s against
// 100 s is held back, 105 s goes out. A changed sample goes out even 1 ns after the last one.
TEST(ProgramAudioPlaybackHealthChange, UnchangedSamplesRepublishEveryFiveSeconds) {
    const auto same = published();
    auto changed = published();
    ++changed.underrunCount;
    // Starting at 100 s leaves room for the row whose clock reads 99 s. There the unsigned
    // difference, now minus last, would wrap to a huge age and look overdue, so the order of the
    // two times has to be respected.
    const std::uint64_t last = 100 * kSecond;
    struct Case {
        const char* what;
        std::optional<ProgramAudioPlaybackHealth> entry;
        ProgramAudioPlaybackHealth sample;
        // Held apart from the entry because an entry can exist without a publication time, and
        // such a sample publishes at once.
        std::optional<std::uint64_t> lastPublishedAt;
        std::uint64_t now;
        bool publishes;
    };
    const Case cases[] = {
        {"first sample", std::nullopt, same, std::nullopt, last, true},
        {"unchanged after 4.9 s", same, same, last, last + 4'900'000'000, false},
        {"unchanged after 5 s", same, same, last, last + 5 * kSecond, true},
        {"changed at once", same, changed, last, last + 1, true},
        {"entry without an instant", same, same, std::nullopt, last, true},
        {"clock behind the instant", same, same, last, last - kSecond, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shouldPublish(c.entry, c.sample, c.lastPublishedAt, c.now), c.publishes)
            << c.what;
    }
}

TEST(ProgramAudioPlaybackHealthChange, FailedStormIsolatesAfterTwoResynchronizations) {
    using Decision = ProgramAudioQualityRecoveryDecision;
    using Issue = ProgramAudioQualityIssue;
    // Busy, muted output and an unsupported route give no issue, so they have nothing to pass to
    // the recovery monitor.
    EXPECT_EQ(recoveredIssue(ProgramAudioFailure::busy), std::nullopt);
    EXPECT_EQ(recoveredIssue(ProgramAudioFailure::outputMuted), std::nullopt);
    EXPECT_EQ(recoveredIssue(ProgramAudioFailure::unsupportedRoute), std::nullopt);
    EXPECT_EQ(recoveredIssue(ProgramAudioFailure::interrupted), Issue::audioInterruption);
    EXPECT_EQ(recoveredIssue(ProgramAudioFailure::clockSynchronizationFailed),
              Issue::deadlineInstability);

    // Shared by all the steps below, since the attempt count and the window start live in it.
    ProgramAudioQualityRecoveryMonitor monitor;
    struct Step {
        ProgramAudioFailure failure;
        std::uint64_t at;
        Decision expected;
    };
    // The window opens at 0 and allows two resynchronizations. The third failure at 2 s isolates,
    // and so does the one at 29 s, still inside the 30 s window. At 31 s the window has expired,
    // so counting restarts at attempt 1.
    const Step storm[] = {
        {ProgramAudioFailure::playbackFailed, 0,
         Decision::resynchronize(Issue::playbackEngineFailure, 1)},
        {ProgramAudioFailure::playbackFailed, 1 * kSecond,
         Decision::resynchronize(Issue::playbackEngineFailure, 2)},
        {ProgramAudioFailure::playbackFailed, 2 * kSecond,
         Decision::isolateUntilStable(Issue::playbackEngineFailure)},
        {ProgramAudioFailure::playbackFailed, 29 * kSecond,
         Decision::isolateUntilStable(Issue::playbackEngineFailure)},
        {ProgramAudioFailure::interrupted, 31 * kSecond,
         Decision::resynchronize(Issue::audioInterruption, 1)},
    };
    for (const auto& step : storm) {
        auto issue = recoveredIssue(step.failure);
        // Stops the test before the empty optional would be dereferenced on the next line.
        ASSERT_TRUE(issue);
        EXPECT_EQ(monitor.recordAutomaticRecovery(*issue, step.at), step.expected) << step.at;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
