/*
 * Pins the limits that steer program audio playout, from buffer depths, idle detection and signal
 * detection to the choice between rebuffering, resynchronizing and isolating. The pure policies
 * are checked on both sides of a limit. The gate, the stability tracker and the recovery monitor
 * keep state, so their calls form a sequence in which an earlier answer shapes a later one. For
 * the monitor, a helper feeds one running sample through a list of edits, and it judges the
 * difference between successive samples.
 */
#include <gtest/gtest.h>

#include "core/audio/program_audio_playout_policies.hpp"
#include "core/audio/program_audio_quality_recovery.hpp"
#include "core/audio/program_audio_remote_rendering.hpp"
#include "tests/core/audio/audio_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::device;

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSecond = 1'000'000'000;

// The depth of 430 ms is where both derived values switch. At 430 the reorder hold is 60 and
// startup needs 430 - 60 = 370, while at 429 the hold is 10 and startup still needs the full 429.
TEST(ProgramAudioPlayoutPolicies, DepthsHoldsAndStartup) {
    EXPECT_EQ(ProgramAudioJitterBufferPolicy::milliseconds(true, true), 35);
    EXPECT_EQ(ProgramAudioJitterBufferPolicy::milliseconds(false, true), 270);
    EXPECT_EQ(ProgramAudioJitterBufferPolicy::milliseconds(false, false), 430);
    EXPECT_EQ(ProgramAudioReorderHoldPolicy::holdMilliseconds(429), 10);
    EXPECT_EQ(ProgramAudioReorderHoldPolicy::holdMilliseconds(430), 60);
    EXPECT_EQ(ProgramAudioStartupBufferPolicy::startupBufferMilliseconds(430), 370);
    EXPECT_EQ(ProgramAudioStartupBufferPolicy::startupBufferMilliseconds(429), 429);
    EXPECT_EQ(ProgramAudioStartupBufferPolicy::startupBufferMilliseconds(35), 35);
    // An empty first list can never start the clock, even with a device in the second one.
    // Otherwise each device of the first list must appear in the second, and extra devices there
    // do no harm.
    EXPECT_FALSE(ProgramAudioStartupClockPolicy::canStart({}, {device(1)}));
    EXPECT_TRUE(ProgramAudioStartupClockPolicy::canStart({device(1), device(2)},
                                                         {device(1), device(2), device(3)}));
    EXPECT_FALSE(ProgramAudioStartupClockPolicy::canStart({device(1), device(2)}, {device(1)}));
}

// The limit is the jitter depth plus 20 ms, with the limit itself counting as idle: a depth of 35
// is still busy at 54 ms and idle at 55 ms.
TEST(ProgramAudioPlayoutPolicies, SourceIdleThresholds) {
    struct Case {
        std::uint16_t jitter;
        std::uint64_t sinceLast;
        bool idle;
    };
    const Case cases[] = {{30, 49 * kMs, false}, {30, 50 * kMs, true},    {35, 54 * kMs, false},
                          {35, 55 * kMs, true},  {430, 449 * kMs, false}, {430, 450 * kMs, true}};
    const std::uint64_t last = 10 * kSecond;
    for (const auto& c : cases) {
        EXPECT_EQ(ProgramAudioSourceIdlePolicy::isIdle(last, last + c.sinceLast, c.jitter), c.idle)
            << c.jitter << " " << c.sinceLast;
    }
    // A last time of 0 is not idle however late it is, here 100 s later.
    EXPECT_FALSE(ProgramAudioSourceIdlePolicy::isIdle(0, 100 * kSecond, 35));
    // The clock is 1 ns behind the last time. An unsigned subtraction would wrap to a huge gap, so
    // this must not read as idle.
    EXPECT_FALSE(ProgramAudioSourceIdlePolicy::isIdle(last + 1, last, 35));
}

TEST(ProgramAudioPlayoutPolicies, RecoveryGateAndStabilityTracker) {
    using A = ProgramAudioTimelineRecoveryAction;
    const auto late = ProgramAudioTimelineDiscontinuity::latePacket;
    const auto underrun = ProgramAudioTimelineDiscontinuity::confirmedUnderrun;
    // Two recoveries are allowed in 10 s, and both kinds of discontinuity draw on the same
    // allowance. The window opens with the first one at 1 s, so the third at 3 s fails closed,
    // while 11 s is exactly 10 s later and opens a new window.
    auto gate = ProgramAudioTimelineRecoveryGate::make(2, 10 * kSecond);
    EXPECT_EQ(gate.shouldFailClosed(late, 1 * kSecond), A::rebuffer);
    EXPECT_EQ(gate.shouldFailClosed(underrun, 2 * kSecond), A::rebuffer);
    EXPECT_EQ(gate.shouldFailClosed(late, 3 * kSecond), A::failClosed);
    // The refused call does not raise the count, which stays at the allowance.
    EXPECT_EQ(gate.recoveryCount, 2);
    // Before the window's start keeps the window.
    EXPECT_EQ(gate.shouldFailClosed(late, 0), A::failClosed);
    EXPECT_EQ(gate.shouldFailClosed(late, 11 * kSecond), A::rebuffer);
    gate.reset();
    EXPECT_FALSE(gate.windowStartedAtNanoseconds);
    // With an allowance of 0 even the first discontinuity fails closed.
    EXPECT_EQ(ProgramAudioTimelineRecoveryGate::make(0, 1).shouldFailClosed(late, 5),
              A::failClosed);
    // A negative allowance is raised to 0 and an empty window to 1 ns, so both gates compare
    // equal.
    EXPECT_EQ(ProgramAudioTimelineRecoveryGate::make(-3, 0),
              ProgramAudioTimelineRecoveryGate::make(0, 1));

    // The third late packet trips a tracker with a maximum of 6, which fits a step of 2: 2, 4, 6.
    auto tracker = ProgramAudioLatePacketStabilityTracker::make(6);
    EXPECT_FALSE(tracker.recordLatePacket());
    EXPECT_FALSE(tracker.recordLatePacket());
    EXPECT_TRUE(tracker.recordLatePacket());
    // From 5 another step of 2 would reach 7, so the score has to be held at the maximum of 6.
    tracker.score = 5;
    EXPECT_TRUE(tracker.recordLatePacket());
    EXPECT_EQ(tracker.score, 6);
    tracker.reset();
    // An on-time packet must not push the score below 0, or later late packets would need longer
    // to trip the tracker.
    tracker.recordOnTimePacket();
    EXPECT_EQ(tracker.score, 0);
    // A maximum of 0 is raised to 1, so the first late packet trips it.
    auto strict = ProgramAudioLatePacketStabilityTracker::make(0);
    EXPECT_EQ(strict.maximumScore, 1);
    EXPECT_TRUE(strict.recordLatePacket());
}

TEST(ProgramAudioPlayoutPolicies, SignalDetection) {
    // Puts the sample in the last two bytes, low byte first, and leaves the rest silent, so the
    // detector has to scan to the end of the block. For -32 the bytes are 0xE0 and 0xFF.
    auto block = [](std::int16_t sample) {
        Bytes bytes(8, 0);
        bytes[6] = static_cast<std::uint8_t>(sample & 0xFF);
        bytes[7] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
        return bytes;
    };
    EXPECT_FALSE(ProgramAudioSignalDetector::containsSignal(block(31), 32));
    EXPECT_FALSE(ProgramAudioSignalDetector::containsSignal(block(-31), 32));
    EXPECT_TRUE(ProgramAudioSignalDetector::containsSignal(block(-32), 32));
    // The magnitude of -32768 does not fit in 16 bits, so the comparison needs a wider type to see
    // it reach 32768.
    EXPECT_TRUE(ProgramAudioSignalDetector::containsSignal(block(-32768), 32768));
    // Each pair of these bytes is a loud 32639, yet six bytes count as no signal, so the answer
    // comes from the length and not the level.
    EXPECT_FALSE(ProgramAudioSignalDetector::containsSignal(Bytes(6, 0x7F), 32));
    // A threshold of 0 turns detection off instead of matching everything.
    EXPECT_FALSE(ProgramAudioSignalDetector::containsSignal(block(1000), 0));
    EXPECT_FALSE(ProgramAudioSignalDetector::containsSignal({}, 32));
}

using Decision = ProgramAudioQualityRecoveryDecision;
using Issue = ProgramAudioQualityIssue;

ProgramAudioPlaybackHealth baseline() {
    ProgramAudioPlaybackHealth h;
    h.receivedPackets = 1000;
    h.scheduledPackets = 1000;
    h.scheduledFrameDepth = 480;
    h.peakScheduledFrameDepth = 960;
    h.outputLatencyMilliseconds = 40;
    return h;
}

// One evaluate per row; each row edits the previous sample.
struct Step {
    const char* what;
    std::uint64_t at;
    std::function<void(ProgramAudioPlaybackHealth&)> edit;
    // Compared with the decision for this row alone, though that decision depends on the rows
    // before it.
    Decision expected;
};

// Keeps one sample for the whole list, so counters add up as they do in real playback and a row's
// increment is what the monitor sees as new.
void run(ProgramAudioQualityRecoveryMonitor& monitor, std::initializer_list<Step> steps) {
    auto sample = baseline();
    for (const auto& step : steps) {
        step.edit(sample);
        // Both counters advance after the edit, so a row that sets them to 5 hands 15 to the
        // monitor.
        sample.receivedPackets += 10;
        sample.scheduledPackets += 10;
        EXPECT_EQ(monitor.evaluate(sample, step.at), step.expected) << step.what;
    }
}

// The window opens with the underrun at 1 s, not with the baseline at 0. The overflow at 20 s is a
// new kind of issue but still the third recovery, so it isolates. At 31 s, 30 s after the first,
// counting restarts at 1.
TEST(ProgramAudioQualityRecoveryMonitor, EscalationWindowAllowsTwoRecoveries) {
    ProgramAudioQualityRecoveryMonitor monitor;
    auto underrun = [](ProgramAudioPlaybackHealth& h) { ++h.underrunCount; };
    run(monitor,
        {
            {"first sample is the baseline", 0, [](auto&) {}, Decision::healthy()},
            {"underrun", 1 * kSecond, underrun, Decision::resynchronize(Issue::bufferUnderrun, 1)},
            {"10 s later", 11 * kSecond, underrun,
             Decision::resynchronize(Issue::bufferUnderrun, 2)},
            {"same window", 20 * kSecond, [](auto& h) { ++h.overflowPacketDrops; },
             Decision::isolateUntilStable(Issue::bufferOverflow)},
            {"30 s after the first", 31 * kSecond, underrun,
             Decision::resynchronize(Issue::bufferUnderrun, 1)},
        });
}

// Three concealed packets are moderate and only watched, but a second such sample in a row
// resynchronizes, and four in one sample do so at once. The monitored late drops use up no
// attempt, and the clean sample breaks the run, so two late drops afterwards start again at
// monitor. The times are nanoseconds apart, so one window covers them.
TEST(ProgramAudioQualityRecoveryMonitor, ModerateSamplesEscalateOnTheSecond) {
    ProgramAudioQualityRecoveryMonitor monitor;
    run(monitor, {
                     {"baseline", 0, [](auto&) {}, Decision::healthy()},
                     {"3 concealed", 1, [](auto& h) { h.concealedPackets += 3; },
                      Decision::monitor(Issue::packetLossBurst)},
                     {"3 more", 2, [](auto& h) { h.concealedPackets += 3; },
                      Decision::resynchronize(Issue::packetLossBurst, 1)},
                     {"4 at once", 3, [](auto& h) { h.concealedPackets += 4; },
                      Decision::resynchronize(Issue::packetLossBurst, 2)},
                     {"2 late", 4, [](auto& h) { h.latePacketDrops += 2; },
                      Decision::monitor(Issue::deadlineInstability)},
                     {"clean", 5, [](auto&) {}, Decision::healthy()},
                     {"2 late again", 6, [](auto& h) { h.latePacketDrops += 2; },
                      Decision::monitor(Issue::deadlineInstability)},
                 });
}

TEST(ProgramAudioQualityRecoveryMonitor, DeadlineLatencyThermalAndRestarts) {
    ProgramAudioQualityRecoveryMonitor monitor;
    run(monitor, {
                     {"baseline", 0, [](auto&) {}, Decision::healthy()},
                     {"4 late, lead -4.9", 1,
                      [](auto& h) {
                          // Four late drops with nothing scheduled and a lead of -4.9 are only
                          // watched. The next row follows this monitored sample with the same
                          // issue and a lead of -5, and takes the first attempt.
                          h.latePacketDrops += 4;
                          h.scheduledFrameDepth = 0;
                          h.currentScheduleLeadMilliseconds = -4.9;
                      },
                      Decision::monitor(Issue::deadlineInstability)},
                     {"4 late, lead -5", 2,
                      [](auto& h) {
                          h.latePacketDrops += 4;
                          h.currentScheduleLeadMilliseconds = -5.0;
                      },
                      Decision::resynchronize(Issue::deadlineInstability, 1)},
                     {"latency 40 -> 59.9", 3,
                      [](auto& h) {
                          h.scheduledFrameDepth = 480;
                          // A rise of 19.9 ms is tolerated. The next row goes back to 40, so the
                          // one after it is a rise of 20 ms from the sample just before, which
                          // counts as a jump.
                          h.outputLatencyMilliseconds = 59.9;
                      },
                      Decision::healthy()},
                     {"latency back to 40", 4, [](auto& h) { h.outputLatencyMilliseconds = 40; },
                      Decision::healthy()},
                     {"latency 40 -> 60", 4, [](auto& h) { h.outputLatencyMilliseconds = 60; },
                      Decision::resynchronize(Issue::outputLatencyJump, 2)},
                     {"counter backwards with thermal 2", 5,
                      [](auto& h) {
                          // Counters that fall must not be read as huge unsigned increases, and
                          // the thermal state is still judged in the same sample.
                          h.receivedPackets = 5;
                          h.scheduledPackets = 5;
                          h.latePacketDrops = 0;
                          h.thermalStateRawValue = 2;
                      },
                      Decision::monitor(Issue::thermalPressure)},
                 });
    EXPECT_EQ(monitor.previousHealth()->receivedPackets, 15u);
    EXPECT_EQ(monitor.automaticRecoveryAttempts(), 2);
    // Forgets the previous sample but keeps the attempts already spent, so a new baseline does not
    // refill the allowance.
    monitor.resetBaseline();
    EXPECT_EQ(monitor.automaticRecoveryAttempts(), 2);
    EXPECT_FALSE(monitor.previousHealth());
}

TEST(ProgramAudioQualityRecoveryMonitor, ReportedFailuresEscalateDirectly) {
    ProgramAudioQualityRecoveryMonitor monitor;
    EXPECT_EQ(monitor.recordAutomaticRecovery(Issue::playbackEngineFailure, 7 * kSecond),
              Decision::resynchronize(Issue::playbackEngineFailure, 1));
    // The window starts at the time of the first recovery, without any health sample having been
    // evaluated.
    EXPECT_EQ(monitor.recoveryWindowStartedAtNanoseconds(), 7 * kSecond);
    // A time before the window's start counts as an expired window.
    EXPECT_EQ(monitor.recordAutomaticRecovery(Issue::audioInterruption, 1 * kSecond),
              Decision::resynchronize(Issue::audioInterruption, 1));
    // Unlike a baseline reset, this clears the recovery window too.
    monitor.reset();
    EXPECT_FALSE(monitor.recoveryWindowStartedAtNanoseconds());
}

// One receiver with the flag false gets full gain on both channels and no role. Setting the flag,
// having no receiver or having two gives no assignment at all.
TEST(ProgramAudioRemoteRenderingPolicy, OnlyALoneRemoteReceiverGetsTheWholeSignal) {
    auto lone = ProgramAudioRemoteRenderingPolicy::assignments({device(1)}, false);
    ASSERT_TRUE(lone);
    ASSERT_EQ(lone->size(), 1u);
    EXPECT_EQ(lone->front(), (ProgramAudioRemoteRenderingAssignment{device(1), {1.0, 1.0}, {}}));
    EXPECT_FALSE(ProgramAudioRemoteRenderingPolicy::assignments({device(1)}, true));
    EXPECT_FALSE(ProgramAudioRemoteRenderingPolicy::assignments({}, false));
    EXPECT_FALSE(ProgramAudioRemoteRenderingPolicy::assignments({device(1), device(2)}, false));
    // The role takes part in equality, so an assignment without a role differs from one at center
    // even when device and gains agree.
    EXPECT_NE(
        (ProgramAudioRemoteRenderingAssignment{device(1), {1, 1}, {}}),
        (ProgramAudioRemoteRenderingAssignment{device(1), {1, 1}, SurroundChannelRole::center}));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
