// A playing speaker group that loses, resynchronizes, isolates and gets back
// its channels, driven through the real dispatcher as the speakers report.

#include <gtest/gtest.h>

#include <limits>

#include "tests/app/model/program_audio_dispatch_rig.hpp"
#include "tests/app/model/program_audio_harness.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using Kind = ControlMessageKind;
using Phase = ProgramAudioStatusPhase;
using Start = ProgramAudioControl::Start;
using Update = ProgramAudioControl::Update;
using Stop = ProgramAudioControl::Stop;
using Probe = ProgramAudioControl::ClockProbe;
using Calibration = ProgramAudioControl::ClockCalibration;

// playingGroup() adds the speakers in this order, so in a fresh group their audio channels have
// the indexes 0, 1 and 2.
const DeviceID kA = speakerID(1);
const DeviceID kB = speakerID(2);
const DeviceID kC = speakerID(3);

// Both texts go with a group that has been switched off: this one when quality failures isolate
// the last channel, the next when the last speaker's connection goes.
const std::string kQualityStop = "음질 오류가 반복되어 컴퓨터 소리 전송을 안전하게 중지했습니다.";
const std::string kLastChannelLost =
    "마지막 오디오 기기 연결이 끊겨 컴퓨터 소리를 안전하게 중지했습니다.";

// A healthy sample apart from the underruns given. The counters are running totals and are judged
// by their growth: sample(200, 1) after sample(100) reads as one new underrun.
ProgramAudioPlaybackHealth sample(std::uint64_t received, std::uint64_t underruns = 0) {
    ProgramAudioPlaybackHealth health;
    health.receivedPackets = received;
    health.scheduledPackets = received;
    health.underrunCount = underruns;
    health.scheduledFrameDepth = 480;
    health.peakScheduledFrameDepth = 960;
    health.currentScheduleLeadMilliseconds = 12;
    health.maximumScheduleLatenessMilliseconds = 1;
    health.outputLatencyMilliseconds = 12;
    return health;
}

// The controller behind the model's real dispatcher, with the speakers'
// side of every exchange answered by the test.
struct RecoveryRoad {
    // Must stay declared before the rig, which is initialized from references into it.
    ProgramAudioHarness h;
    ProgramAudioDispatchRig rig{*h.mainActor, h.clock, h.defaults, h.publisher, *h.controller};
    // Probes answered so far for each speaker, as an index into the full history. A test can move
    // it forward to leave old probes unanswered.
    std::map<DeviceID, std::size_t> answered;

    void report(const DeviceID& id, Phase phase,
                const std::function<void(ProgramAudioStatus&)>& edit = {}) {
        // The session is read at the time of the call, so a report belongs to whatever session is
        // running then.
        auto status = programAudioStatus(h.controller->programAudioSessionID(), id, phase);
        // The edit runs on the finished status just before delivery; an empty function means the
        // plain phase is reported.
        if (edit) edit(status);
        rig.deliver(ControlMessage::make<Kind::programAudioStatus>(status), id);
    }
    // The usual way for a test to report trouble: the verdict is drawn from the health that comes
    // with a playing report.
    void play(const DeviceID& id, const ProgramAudioPlaybackHealth& health) {
        report(id, Phase::playing, [&](ProgramAudioStatus& s) { s.playbackHealth = health; });
    }
    void fail(const DeviceID& id, ProgramAudioFailure failure) {
        report(id, Phase::failed, [&](ProgramAudioStatus& s) { s.failure = failure; });
    }

    // The speaker answers every probe not answered yet: its clock 7 ms
    // ahead, 1 ms to turn around, 2 ms each way.
    void answerProbes(const DeviceID& id) {
        const auto probes = h.controlsTo<Probe>(id);
        // Continues where the last call stopped, so calling it after every advance answers just
        // the new probes.
        for (auto& done = answered[id]; done < probes.size(); ++done) {
            const auto& p = probes[done].probe;
            ProgramAudioClockReply reply{p.sessionID,
                                         p.receiverID,
                                         p.audioSessionToken,
                                         p.clockGeneration,
                                         p.sequence,
                                         p.hostSentNanoseconds,
                                         p.hostSentNanoseconds + 7'000'000,
                                         p.hostSentNanoseconds + 8'000'000};
            // The arrival time is derived from the probe's send time, not read from the virtual
            // clock, so a late call gives the same measurement.
            rig.deliver(ControlMessage::make<Kind::programAudioClockReply>(reply), id,
                        p.hostSentNanoseconds + 2'000'000);
        }
    }
    // Reports the calibration as applied, as the speaker does.
    void acknowledge(const DeviceID& id, const ProgramAudioClockCalibration& calibration) {
        report(id, Phase::synchronized, [&](ProgramAudioStatus& s) {
            // Both identifiers have to match the calibration in force; one from a replaced clock
            // generation does not complete a rejoin.
            s.clockGeneration = calibration.clockGeneration;
            s.clockCalibrationID = calibration.calibrationID;
        });
    }
    // Needs at least one calibration already sent to this speaker, so measure() has to come first.
    ProgramAudioClockCalibration lastCalibration(const DeviceID& id) const {
        return h.controlsTo<Calibration>(id).back().calibration;
    }
    // Six probes answered as they go out, the calibration 100 ms after the
    // last reply.
    void measure(const std::vector<DeviceID>& ids, std::chrono::milliseconds first) {
        // `first` is the wait until the first probe is out, the other five follow 40 ms apart.
        // With 20 ms the whole takes 20 + 5 * 40 + 100 = 320 ms, with 0 ms it takes 300 ms.
        for (int i = 0; i < 6; ++i) {
            h.mainActor->advance(i == 0 ? first : 40ms);
            for (const auto& id : ids) answerProbes(id);
        }
        h.mainActor->advance(100ms);
    }

    // Speakers 1...count playing, left and right confirmed.
    void playingGroup(std::uint8_t count) {
        // Three names, so count must be 1 to 3.
        static const char* const names[] = {"A", "B", "C"};
        std::vector<DeviceID> ids;
        for (std::uint8_t n = 1; n <= count; ++n) {
            h.addReadySpeaker(n, names[n - 1]);
            ids.push_back(speakerID(n));
        }
        // With two speakers A is left and B right; with three, C is right and B becomes the
        // center. A single speaker gets no sides and appears as "Stereo" in the texts.
        if (count == 2) h.confirmLeftRight(kA, kB);
        if (count == 3) h.confirmLeftRight(kA, kC, {kB});
        h.controller->startProgramAudioGroup();
        ASSERT_TRUE(h.state().programAudioEnabled);
        for (const auto& id : ids) {
            // Every speaker has to report ready, with its output latency, before the clocks are
            // measured.
            report(id, Phase::ready,
                   [](ProgramAudioStatus& s) { s.outputLatencyMilliseconds = 12; });
        }
        measure(ids, 20ms);
        // The capture asks for its tap only after the clocks are acknowledged, so this must
        // precede the isolation's success below.
        for (const auto& id : ids) acknowledge(id, lastCalibration(id));
        h.mainActor->runUntilIdle();
        h.isolation->succeed();
        h.mainActor->runUntilIdle();
        ASSERT_TRUE(h.controller->isCaptureStarted());
        // Sets the baseline later samples are compared with: 100 packets and no underrun.
        for (const auto& id : ids) play(id, sample(100));
    }

    // The rejoin from its start: probes answered, calibration acknowledged.
    void completeRejoin(const DeviceID& id) {
        // Call it just as the rejoin sends its first probe: the wait of 0 ms relies on that probe
        // being out already.
        measure({id}, 0ms);
        acknowledge(id, lastCalibration(id));
    }

    // Whether a broadcast block reaches the speaker's channel.
    bool receivesAudio(std::size_t channel) {
        // The index counts senders in the order they were made, not speakers. A reconnected
        // speaker gets a new one: after a group of two it is index 2.
        auto& sender = *h.senders->made.at(channel).sender;
        const std::size_t before = sender.snapshot().size();
        // The block is stamped 100 ms ahead of the virtual clock. It goes to the whole group, not
        // just to the channel asked about.
        h.broadcaster->broadcast(CapturedProgramAudioChunk::make(Bytes(960), 240, 1),
                                 h.clock.uptimeNanoseconds() + 100'000'000);
        h.broadcaster->hasEndpoint(kA);  // waits for the queue
        return sender.snapshot().size() > before;
    }
};

// How long after a rejoin's completion the channel's first returning block
// plays: the plan's lead for it.
std::chrono::milliseconds untilRejoinedBlock(ProgramAudioHarness& h, const DeviceID& receiver) {
    // Needs a timing plan, so a group must be running. Without an adjustment for the receiver its
    // extra delay counts as 0.
    const SurroundPlaybackTimingPlan& plan = *h.controller->timingPlan();
    const auto adjustment = plan.adjustment(receiver);
    const double lead = plan.basePresentationLeadMilliseconds +
                        (adjustment ? adjustment->additionalPresentationDelayMilliseconds : 0);
    // Rounded up to whole milliseconds, so the block is due at the result and not yet 1 ms
    // earlier: a lead of 72.4 ms gives 73, and 72 is still too soon.
    return std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::duration<double, std::milli>(lead));
}

std::vector<double> volumes(const std::vector<Update>& updates) {
    std::vector<double> found;
    for (const auto& update : updates) found.push_back(update.configuration.volume);
    return found;
}

// A sample replaces the shown one at once if it tells something new about quality; otherwise the
// shown one stays until it is five seconds old.
TEST(ProgramAudioHealthPublication, ChangesShowAtOnceTheRestEveryFiveSeconds) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    // Looked up with at(), so it throws if nothing has been published for the speaker yet.
    const auto shown = [&] { return h.state().programAudioPlaybackHealth.at(kA); };
    struct Case {
        const char* what;
        std::function<void(ProgramAudioPlaybackHealth&)> edit;
        bool change;
    };
    // What counts is a change of condition, not of value: a lead going from 12 to 30 ms is no
    // news, one falling to -0.5 ms is.
    const Case cases[] = {
        {"throughput", [](auto& s) { s.receivedPackets += 50; }, false},
        {"lead stays ahead", [](auto& s) { s.currentScheduleLeadMilliseconds = 30; }, false},
        {"lead falls behind", [](auto& s) { s.currentScheduleLeadMilliseconds = -0.5; }, true},
        {"lateness NaN",
         [](auto& s) {
             s.maximumScheduleLatenessMilliseconds = std::numeric_limits<double>::quiet_NaN();
         },
         true},
        {"underrun", [](auto& s) { ++s.underrunCount; }, true},
    };
    for (const auto& c : cases) {
        // A fresh publication of the base sample five seconds on.
        h.clock.advance(5s);
        // After five seconds even an unremarkable sample is published, so each case starts from
        // the same shown values whatever the one before left.
        h.controller->publishPlaybackHealth(sample(100), kA);
        ASSERT_EQ(shown(), sample(100)) << c.what;
        // Throughput never counts: it tells whether the sample was taken.
        auto next = sample(101);
        c.edit(next);
        h.controller->publishPlaybackHealth(next, kA);
        // The packet count tells which sample is shown: 100 for the base, 101 or more for the new
        // one. It also works for the NaN case, as NaN never compares equal to itself.
        EXPECT_EQ(shown().receivedPackets == next.receivedPackets, c.change) << c.what;
    }

    // Unchanged: 4.9 s after the last publication is too early, 5 s is not.
    h.clock.advance(5s);
    h.controller->publishPlaybackHealth(sample(100), kA);
    h.clock.advance(4900ms);
    // Not shown and not kept for later either: what appears after the five seconds is the next
    // sample to arrive.
    h.controller->publishPlaybackHealth(sample(200), kA);
    EXPECT_EQ(shown().receivedPackets, 100u);
    h.clock.advance(100ms);
    h.controller->publishPlaybackHealth(sample(300), kA);
    EXPECT_EQ(shown().receivedPackets, 300u);
}

// The steps share one group, so each sample is judged against the one before it and their order
// matters.
TEST(ProgramAudioQualityVerdicts, OnlyEscalationsActAndRestartedCountersAreABaseline) {
    RecoveryRoad road;
    road.playingGroup(2);
    const std::string playingText = "컴퓨터 음악·영상 소리 전송 중 · 수신기 2대";
    struct Step {
        const char* what;
        ProgramAudioPlaybackHealth health;
        bool acts;
    };
    auto oneLate = sample(200);
    oneLate.latePacketDrops = 1;
    auto hot = sample(300);
    // Keeps the drop count of the previous step, so the thermal state is the only thing that got
    // worse.
    hot.latePacketDrops = 1;
    hot.thermalStateRawValue = 3;
    // In the third step the packet count falls from 300 to 10, which marks a restart; its one
    // underrun is taken as the new starting point. The fourth goes from 1 to 2 underruns and acts.
    const Step steps[] = {
        {"a few late drops are watched", oneLate, false},
        {"thermal pressure is only watched", hot, false},
        // The receiver restarted its playout: smaller counters, one underrun.
        {"restarted counters only make a baseline", sample(10, 1), false},
        {"the next underrun escalates", sample(20, 2), true},
    };
    for (const auto& step : steps) {
        // Overwrites the text so that finding the playing text afterwards proves the report was
        // processed and not just dropped.
        road.h.controller->setStatusText("x");
        road.play(kA, step.health);
        EXPECT_EQ(road.h.controller->isActiveReceiver(kA), !step.acts) << step.what;
        if (!step.acts) {
            EXPECT_EQ(road.h.state().programAudioStatus, playingText) << step.what;
        }
    }
    EXPECT_EQ(road.h.state().programAudioStatus,
              "A 음질 자동 진단 · 재생 버퍼 고갈 · 재동기화 1/2");
}

// For these two failures the channel is left out without a resynchronization, while the other
// speaker plays on.
TEST(ProgramAudioQualityVerdicts, FailuresTheRecoveryLeavesExcludeTheChannel) {
    for (auto failure : {ProgramAudioFailure::busy, ProgramAudioFailure::outputMuted}) {
        RecoveryRoad road;
        road.playingGroup(2);
        road.fail(kA, failure);
        EXPECT_EQ(road.h.state().statusMessage,
                  road.h.controller->programAudioFailureText(failure, kA));
        EXPECT_EQ(road.h.state().programAudioStatus,
                  "서라운드 성능 저하 · A Front Left 채널 제외 · 나머지 1대 재생 유지");
        EXPECT_TRUE(road.h.controlsTo<Stop>(kA).empty()) << "no resynchronization";
        // Longer than either wait before a rejoin, 300 ms or 1500 ms, so a planned one would have
        // shown up.
        road.h.mainActor->advance(2s);
        // The one start is that of the group.
        EXPECT_EQ(road.h.controlsTo<Start>(kA).size(), 1u) << "no rejoin";
        EXPECT_TRUE(road.h.broadcaster->hasEndpoint(kA)) << "the channel stays open";
    }
}

// Follows a single channel through the whole recovery: silenced, 300 ms of waiting, a rejoin at
// volume 0, a new clock measurement and a fade-in.
TEST(ProgramAudioRecoveryRoad, UnderrunsResynchronizeAndFadeBackIn) {
    RecoveryRoad road;
    road.playingGroup(2);
    auto& h = road.h;
    // Taken before the trouble begins, to show that the stop and the rejoin both use the session
    // and token the channel already had.
    const Uuid session = *h.controller->programAudioSessionID();
    const Bytes token = *h.pending.at(kA).audioSessionToken;
    ASSERT_TRUE(road.receivesAudio(0));

    // One underrun more than the baseline from playingGroup() is enough to escalate.
    road.play(kA, sample(200, 1));
    ASSERT_EQ(h.controlsTo<Stop>(kA).size(), 1u);
    EXPECT_EQ(h.controlsTo<Stop>(kA)[0], (Stop{session, kA, token}));
    EXPECT_FALSE(h.controller->isActiveReceiver(kA));
    EXPECT_TRUE(h.controller->isActiveReceiver(kB));
    EXPECT_FALSE(road.receivesAudio(0)) << "the channel is silenced";
    EXPECT_FALSE(h.state().programAudioPlaybackHealth.contains(kA));

    h.mainActor->advance(299ms);
    EXPECT_EQ(h.controlsTo<Start>(kA).size(), 1u) << "only the group start so far";
    const std::size_t probesBefore = h.controlsTo<Probe>(kA).size();
    h.mainActor->advance(1ms);
    const auto starts = h.controlsTo<Start>(kA);
    ASSERT_EQ(starts.size(), 2u);
    const auto& rejoin = starts.back().configuration;
    // The channel returns silent; its volume comes back through the fade steps checked further
    // down.
    EXPECT_EQ(rejoin.volume, 0);
    EXPECT_EQ(rejoin.audioSessionToken, token);
    EXPECT_EQ(rejoin.sessionID, session);
    EXPECT_EQ(h.state().programAudioStatus, "A 채널 재합류 · 공통 시계 재측정 중");
    EXPECT_EQ(h.controlsTo<Probe>(kA).size(), probesBefore + 1) << "probing begins at once";

    road.completeRejoin(kA);
    EXPECT_TRUE(h.controller->isActiveReceiver(kA));
    EXPECT_TRUE(road.receivesAudio(0)) << "packets flow again";
    EXPECT_EQ(h.state().programAudioStatus, "A Front Left 채널 음질 자동 복구 완료 · 페이드인");

    // Exactly four steps of the effective volume 0.7: the first as the
    // channel's first returning block plays, a lead after the completion,
    // then 50 ms apart.
    const std::size_t updatesBefore = h.controlsTo<Update>(kA).size();
    const auto untilFirst = untilRejoinedBlock(h, kA);
    // With a lead of 50 ms or less, a fade that wrongly began one step after the completion could
    // pass for one that waits for the block.
    ASSERT_GT(untilFirst, 50ms);
    h.mainActor->advance(untilFirst - 1ms);
    EXPECT_EQ(h.controlsTo<Update>(kA).size(), updatesBefore) << "nothing is heard yet";
    h.mainActor->advance(1ms);
    EXPECT_EQ(h.controlsTo<Update>(kA).size(), updatesBefore + 1);
    for (int step = 2; step <= 4; ++step) {
        h.mainActor->advance(49ms);
        // 49 ms after the previous step the count must not have moved: for step 2 it is still
        // updatesBefore + 1, and 1 ms later it becomes updatesBefore + 2.
        EXPECT_EQ(h.controlsTo<Update>(kA).size(), updatesBefore + step - 1) << step;
        h.mainActor->advance(1ms);
    }
    // An extra second shows that no fifth step follows.
    h.mainActor->advance(1s);
    const auto updates = h.controlsTo<Update>(kA);
    ASSERT_EQ(updates.size(), updatesBefore + 4);
    const auto all = volumes(updates);
    const std::vector<double> ramp(all.begin() + static_cast<std::ptrdiff_t>(updatesBefore),
                                   all.end());
    // Quarters of 0.7: 0.175, 0.35, 0.525 and finally the full 0.7.
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(ramp[k], 0.7 * 0.25 * (k + 1)) << k;
    // The stored configuration must end at the full volume too, not at the 0 the rejoin began
    // with.
    EXPECT_DOUBLE_EQ(h.controller->configurations().at(kA).volume, 0.7);
}

// Checks each wait to the millisecond: one start, the group's own, until 1 ms before the end, and
// the rejoin's as the second right at it.
TEST(ProgramAudioRecoveryRoad, InterruptionsWaitLongerBeforeTheRejoin) {
    struct Case {
        const char* what;
        std::function<void(RecoveryRoad&)> verdict;
        std::chrono::milliseconds wait;
    };
    const Case cases[] = {
        {"engine failure", [](RecoveryRoad& r) { r.fail(kA, ProgramAudioFailure::playbackFailed); },
         300ms},
        {"interruption", [](RecoveryRoad& r) { r.fail(kA, ProgramAudioFailure::interrupted); },
         1500ms},
    };
    for (const auto& c : cases) {
        RecoveryRoad road;
        road.playingGroup(2);
        c.verdict(road);
        road.h.mainActor->advance(c.wait - 1ms);
        EXPECT_EQ(road.h.controlsTo<Start>(kA).size(), 1u) << c.what;
        road.h.mainActor->advance(1ms);
        EXPECT_EQ(road.h.controlsTo<Start>(kA).size(), 2u) << c.what;
    }
}

// The speaker never answers a probe, so each rejoin ends in its timeout: one underrun and two
// timeouts make three failures, and the third isolates the channel.
TEST(ProgramAudioRecoveryRoad, UnansweredRejoinsEscalateToIsolation) {
    RecoveryRoad road;
    road.playingGroup(2);
    auto& h = road.h;
    road.play(kA, sample(200, 1));
    h.mainActor->advance(300ms);
    ASSERT_EQ(h.controlsTo<Start>(kA).size(), 2u);
    // The rejoin has 5 s from its start, so it is still under way at 4999 ms.
    h.mainActor->advance(4999ms);
    EXPECT_TRUE(h.controller->isRejoiningSpeaker(kA));
    h.mainActor->advance(1ms);
    EXPECT_EQ(h.state().programAudioStatus,
              "A 음질 자동 진단 · 공통 재생 시각 불안정 · 재동기화 2/2")
        << "the timeout counts as a further failure";
    EXPECT_EQ(h.controlsTo<Stop>(kA).size(), 2u);
    // The second rejoin runs the same course: 300 ms until its start, then 5 s without an answer.
    h.mainActor->advance(300ms);
    h.mainActor->advance(5s);
    EXPECT_EQ(
        h.state().programAudioStatus,
        "A 자동 복구 일시 중지 · 공통 재생 시각 불안정 반복 · 나머지 채널은 계속 재생합니다.");
    EXPECT_TRUE(h.state().programAudioEnabled);
    EXPECT_TRUE(h.controller->isMissingSpeaker(kA));
    h.mainActor->advance(10s);
    // Three starts are the group's own and the two rejoins.
    EXPECT_EQ(h.controlsTo<Start>(kA).size(), 3u) << "an isolated channel is not brought back";
}

TEST(ProgramAudioRecoveryRoad, ThreeEscalationsWithinThirtySecondsIsolateLaterOnesStartOver) {
    {
        RecoveryRoad road;
        road.playingGroup(2);
        for (int attempt = 1; attempt <= 2; ++attempt) {
            // Attempt 1 sends one underrun against the baseline of none, attempt 2 sends two
            // against the none of the restarted playout; either way the count has grown.
            road.play(kA, sample(200 * attempt, attempt));
            EXPECT_EQ(
                road.h.state().programAudioStatus,
                "A 음질 자동 진단 · 재생 버퍼 고갈 · 재동기화 " + std::to_string(attempt) + "/2");
            road.h.mainActor->advance(300ms);
            // Each attempt takes 300 ms of waiting and 300 ms of measuring, so all three
            // escalations fall within about 1.2 s.
            road.completeRejoin(kA);
            ASSERT_TRUE(road.h.controller->isActiveReceiver(kA));
            road.play(kA, sample(10));  // the restarted playout
        }
        // The third escalation within the window: there is no further resynchronization, the
        // channel is isolated.
        road.play(kA, sample(20, 1));
        EXPECT_EQ(road.h.state().programAudioStatus,
                  "A 자동 복구 일시 중지 · 재생 버퍼 고갈 반복 · 나머지 채널은 계속 재생합니다.");
    }
    {
        RecoveryRoad road;
        road.playingGroup(2);
        road.play(kA, sample(200, 1));
        road.h.mainActor->advance(300ms);
        road.completeRejoin(kA);
        road.play(kA, sample(10));
        // With the 600 ms the recovery took, the next underrun comes 30.6 s after the first
        // escalation, so the count begins again at 1/2.
        road.h.mainActor->advance(30s);
        road.play(kA, sample(20, 1));
        EXPECT_EQ(road.h.state().programAudioStatus,
                  "A 음질 자동 진단 · 재생 버퍼 고갈 · 재동기화 1/2");
    }
}

TEST(ProgramAudioRecoveryRoad, AFailedStormGetsTwoResynchronizationsThenIsolation) {
    RecoveryRoad road;
    road.playingGroup(2);
    auto& h = road.h;
    road.fail(kA, ProgramAudioFailure::playbackFailed);
    // While the channel is out, its reports are not heard.
    road.fail(kA, ProgramAudioFailure::playbackFailed);
    EXPECT_EQ(h.controlsTo<Stop>(kA).size(), 1u);
    h.mainActor->advance(300ms);
    // From here on the channel's failures are heard again: the next one ends this rejoin and uses
    // up the second resynchronization.
    ASSERT_TRUE(h.controller->isRejoiningSpeaker(kA));
    road.fail(kA, ProgramAudioFailure::playbackFailed);
    EXPECT_EQ(h.controlsTo<Stop>(kA).size(), 2u);
    h.mainActor->advance(300ms);
    // The third failure that counts isolates the channel; the repeat after it arrives while the
    // channel is out and changes nothing.
    road.fail(kA, ProgramAudioFailure::playbackFailed);
    road.fail(kA, ProgramAudioFailure::playbackFailed);
    EXPECT_EQ(h.state().programAudioStatus,
              "A 자동 복구 일시 중지 · 오디오 엔진 오류 반복 · 나머지 채널은 계속 재생합니다.");
    h.mainActor->advance(20s);
    EXPECT_EQ(h.controlsTo<Start>(kA).size(), 3u) << "two rejoins, then none";
    EXPECT_TRUE(h.controller->isActiveReceiver(kB));
}

// The group stays on while its only channel is being recovered, although nothing is heard, and
// ends only when that channel is isolated.
TEST(ProgramAudioRecoveryRoad, TheLastChannelIsolatedStopsMacSound) {
    RecoveryRoad road;
    road.playingGroup(1);
    auto& h = road.h;
    road.play(kA, sample(200, 1));
    EXPECT_EQ(h.state().programAudioStatus, "A 음질 자동 진단 · 재생 버퍼 고갈 · 재동기화 1/2");
    h.mainActor->advance(300ms);
    // Nobody answers, so both rejoins time out: 300 ms plus 5 s, twice.
    h.mainActor->advance(5s);
    h.mainActor->advance(300ms);
    h.mainActor->advance(5s);
    EXPECT_FALSE(h.state().programAudioEnabled);
    EXPECT_EQ(h.state().programAudioStatus, kQualityStop);
    h.mainActor->advance(1s);
    // After the stop no probe round, timeout or rejoin may still be scheduled.
    EXPECT_EQ(h.mainActor->pendingTaskCount(), 0u);
}

TEST(ProgramAudioChannelLoss, TheRestOfTheGroupPlaysOn) {
    struct Case {
        const char* what;
        std::uint8_t speakers;
        DeviceID lost;
        std::function<void(RecoveryRoad&)> lose;
        // Whether the broadcaster keeps the channel open. It does when the speaker merely stopped
        // or a rejoin is awaited, not when the connection is gone.
        bool endpointStays;
        std::string text;
    };
    // Losing one of several channels leaves the rest playing; losing the only one ends the group,
    // unless a rejoin is awaited, as in the last case.
    const Case cases[] = {
        {"stopped, one of three", 3, kA, [](RecoveryRoad& r) { r.report(kA, Phase::stopped); },
         true, "서라운드 성능 저하 · A Front Left 채널 제외 · 나머지 2대 재생 유지"},
        {"disconnected, one of three", 3, kB,
         [](RecoveryRoad& r) {
             // The speaker leaves the pending table before the controller is told; then the loss
             // and the removal are reported, in that order.
             r.h.pending.erase(kB);
             r.h.controller->receiverLost(kB);
             r.h.controller->receiverRemoved(kB);
         },
         false, "서라운드 성능 저하 · B Center 채널 제외 · 나머지 2대 재생 유지"},
        {"send error, one of two", 2, kA,
         [](RecoveryRoad& r) {
             // The error is reported by the broadcaster and handled in a task on the main actor,
             // so the loss has taken effect only after the next line.
             r.h.broadcaster->onError(kA, std::error_code(ECONNREFUSED, std::system_category()));
             r.h.mainActor->runUntilIdle();
         },
         false, "서라운드 성능 저하 · A Front Left 채널 제외 · 나머지 1대 재생 유지"},
        {"the only one disconnected", 1, kA,
         [](RecoveryRoad& r) {
             r.h.pending.erase(kA);
             r.h.controller->receiverLost(kA);
             r.h.controller->receiverRemoved(kA);
         },
         false, kLastChannelLost},
        {"the only one, a rejoin awaited", 1, kA,
         [](RecoveryRoad& r) { r.h.controller->updateSurroundRecovery(kA, false, true); }, true,
         "A Stereo 채널 자동 복구 준비 · 잠시 무음"},
    };
    for (const auto& c : cases) {
        RecoveryRoad road;
        road.playingGroup(c.speakers);
        const DeviceID lost = c.lost;
        c.lose(road);
        const bool stops = c.text == kLastChannelLost;
        EXPECT_EQ(road.h.state().programAudioEnabled, !stops) << c.what;
        EXPECT_EQ(road.h.state().programAudioStatus, c.text) << c.what;
        EXPECT_EQ(road.h.broadcaster->hasEndpoint(lost), c.endpointStays) << c.what;
        // A lost channel of a running group is inactive, noted as missing and without a clock
        // binding. These are not checked once the group has stopped.
        if (!stops) {
            EXPECT_FALSE(road.h.controller->isActiveReceiver(lost)) << c.what;
            EXPECT_TRUE(road.h.controller->isMissingSpeaker(lost)) << c.what;
            EXPECT_FALSE(road.h.controller->clockBindings().contains(lost)) << c.what;
        }
    }
}

TEST(ProgramAudioChannelLoss, ALostSoloIsClearedAndTheOthersHeardAgain) {
    RecoveryRoad road;
    road.playingGroup(2);
    auto& h = road.h;
    // A is soloed, so B would stay silent for as long as the solo stood, even with A gone.
    h.publisher.publish([](HostPublishedState& s) {
        s.programAudioChannelControls[kA] = {1.0, false, true};
    });
    const std::size_t toA = h.controlsTo<Update>(kA).size();
    road.report(kA, Phase::stopped);
    // Only the solo flag is cleared; the channel's own volume of 1.0 is kept.
    EXPECT_EQ(h.state().programAudioChannelControls.at(kA),
              (ProgramAudioChannelControl{1.0, false, false}));
    const std::size_t before = h.controlsTo<Update>(kB).size();
    // The others' volumes follow after 30 ms: nothing at 29 ms, one update at 30 ms.
    h.mainActor->advance(29ms);
    EXPECT_EQ(h.controlsTo<Update>(kB).size(), before);
    h.mainActor->advance(1ms);
    const auto updates = h.controlsTo<Update>(kB);
    ASSERT_EQ(updates.size(), before + 1);
    EXPECT_DOUBLE_EQ(updates.back().configuration.volume, 0.7);
    EXPECT_EQ(h.controlsTo<Update>(kA).size(), toA) << "the lost channel gets nothing";
}

TEST(ProgramAudioChannelLoss, RepeatedAndForeignLosses) {
    RecoveryRoad road;
    road.playingGroup(2);
    auto& h = road.h;
    // A stopped report leaves the endpoint open, which gives the second loss something left to
    // remove.
    road.report(kA, Phase::stopped);
    ASSERT_TRUE(h.broadcaster->hasEndpoint(kA));
    // Excluded before, now gone: still missing, its endpoint removed.
    EXPECT_TRUE(h.controller->updateSurroundRecovery(kA, true, false));
    EXPECT_FALSE(h.broadcaster->hasEndpoint(kA));
    EXPECT_TRUE(h.controller->isMissingSpeaker(kA));
    EXPECT_TRUE(h.state().programAudioEnabled);

    const std::string status = h.state().programAudioStatus;
    // Speaker 9 never belonged to the group, so the call must return false and leave the text
    // alone.
    EXPECT_FALSE(h.controller->updateSurroundRecovery(speakerID(9), true, false));
    EXPECT_EQ(h.state().programAudioStatus, status);
}

TEST(ProgramAudioRejoin, OnlyAMissingChannelRejoinsAndStaleAcknowledgementsAreIgnored) {
    RecoveryRoad road;
    road.playingGroup(2);
    auto& h = road.h;
    // Saved while the group still plays, to be sent again once the rejoin has replaced the clock
    // generation it belongs to.
    const auto beforeLoss = road.lastCalibration(kA);
    std::size_t sent = h.sent.size();
    // A refused rejoin must also send nothing, hence the count of sent messages around the call.
    EXPECT_FALSE(h.controller->beginProgramAudioChannelRejoin(kA)) << "active";
    EXPECT_EQ(h.sent.size(), sent);

    road.play(kA, sample(200, 1));
    h.mainActor->advance(300ms);
    ASSERT_TRUE(h.controller->isRejoiningSpeaker(kA));
    sent = h.sent.size();
    EXPECT_FALSE(h.controller->beginProgramAudioChannelRejoin(kA)) << "rejoining";
    EXPECT_EQ(h.sent.size(), sent);

    // The calibration of the replaced clock generation does not complete it.
    road.acknowledge(kA, beforeLoss);
    EXPECT_TRUE(h.controller->isRejoiningSpeaker(kA));
    road.completeRejoin(kA);
    EXPECT_TRUE(h.controller->isActiveReceiver(kA));
}

TEST(ProgramAudioRejoin, AReconnectedSpeakerRejoinsWithItsNewTokenAndKeepsProbing) {
    RecoveryRoad road;
    road.playingGroup(2);
    auto& h = road.h;
    // The full disconnect: unlike a quality failure it removes the endpoint, so the return needs a
    // new sender.
    h.pending.erase(kA);
    h.controller->receiverLost(kA);
    h.controller->receiverRemoved(kA);
    ASSERT_TRUE(h.controller->isMissingSpeaker(kA));

    // It comes back with a new channel token.
    h.addSpeaker(1, "A").audioSessionToken = test::audioToken(0x31);
    // Reopening the sender begins the rejoin at once; there is no 300 ms wait here.
    h.controller->startProgramAudioSender(kA);
    ASSERT_TRUE(h.controller->isRejoiningSpeaker(kA));
    const auto rejoin = h.controlsTo<Start>(kA).back().configuration;
    EXPECT_EQ(rejoin.audioSessionToken, test::audioToken(0x31));
    // As in a recovery, the channel returns at volume 0, but with the token from its new
    // connection.
    EXPECT_EQ(rejoin.volume, 0);
    EXPECT_EQ(h.state().programAudioStatus, "A 채널 재합류 · 공통 시계 재측정 중");
    EXPECT_FALSE(road.receivesAudio(2)) << "registered, but silent until synchronized";

    // No timeout guards this road: rounds of six every 2.24 s.
    h.mainActor->advance(1ms);
    // Counted after 1 ms, so the round that began with the rejoin has its first probe in the
    // baseline.
    const std::size_t probes = h.controlsTo<Probe>(kA).size();
    // Three rounds of 2240 ms are 6720 ms, past the 5 s at which a quality recovery's rejoin gives
    // up, and bring 3 * 6 = 18 probes.
    h.mainActor->advance(2240ms * 3);
    EXPECT_EQ(h.controlsTo<Probe>(kA).size(), probes + 18);
    EXPECT_TRUE(h.controller->isRejoiningSpeaker(kA));

    // Answered from the next round on.
    road.answered[kA] = h.controlsTo<Probe>(kA).size();
    // With the 1 ms from above this makes exactly four rounds, so the next round's first probe
    // goes out now, just when completeRejoin() expects one.
    h.mainActor->advance(2239ms);
    road.completeRejoin(kA);
    EXPECT_TRUE(h.controller->isActiveReceiver(kA));
    // A different text from the quality recovery's, which speaks of a fade-in.
    EXPECT_EQ(h.state().programAudioStatus, "A Front Left 채널 동기화 재합류 완료");
    EXPECT_EQ(h.controller->configurations().at(kA).audioSessionToken, test::audioToken(0x31));
    EXPECT_TRUE(road.receivesAudio(2));
}

// Two groups: one changes the volume halfway through the fade, the other loses its endpoint before
// the rejoin completes.
TEST(ProgramAudioRejoin, TheFadeInFollowsAVolumeChangeAndAFailedCompletionEscalates) {
    {
        RecoveryRoad road;
        road.playingGroup(2);
        road.play(kA, sample(200, 1));
        road.h.mainActor->advance(300ms);
        road.completeRejoin(kA);
        const std::size_t before = road.h.controlsTo<Update>(kA).size();
        // The lead brings the first step and the 50 ms the second, so two of the four are sent at
        // the old volume.
        road.h.mainActor->advance(untilRejoinedBlock(road.h, kA) + 50ms);
        road.h.publisher.publish([](HostPublishedState& s) { s.programAudioVolume = 0.4; });
        road.h.mainActor->advance(100ms);
        const auto all = volumes(road.h.controlsTo<Update>(kA));
        ASSERT_EQ(all.size(), before + 4);
        EXPECT_DOUBLE_EQ(all[before + 1], 0.7 * 0.5);
        // Each step takes its share of the volume in force at that moment: the third is 0.75 * 0.4
        // = 0.3, after a second of 0.5 * 0.7 = 0.35.
        EXPECT_DOUBLE_EQ(all[before + 2], 0.4 * 0.75);
        EXPECT_DOUBLE_EQ(all[before + 3], 0.4);
    }
    {
        // The channel's endpoint went while it rejoined: the completion
        // cannot let its packets flow and counts as a further failure.
        RecoveryRoad road;
        road.playingGroup(2);
        road.play(kA, sample(200, 1));
        road.h.mainActor->advance(300ms);
        // The clock exchange below still completes, so it is the lack of an endpoint alone that
        // makes the completion fail.
        road.h.broadcaster->removeEndpoint(kA);
        road.completeRejoin(kA);
        EXPECT_FALSE(road.h.controller->isActiveReceiver(kA));
        EXPECT_TRUE(road.h.controller->isMissingSpeaker(kA));
        EXPECT_EQ(road.h.state().programAudioStatus,
                  "A 음질 자동 진단 · 공통 재생 시각 불안정 · 재동기화 2/2");
        // Covers the 300 ms wait and a whole 5 s timeout; the two starts are the group's and the
        // first rejoin's.
        road.h.mainActor->advance(10s);
        EXPECT_EQ(road.h.controlsTo<Start>(kA).size(), 2u) << "no endpoint, no rejoin";
        EXPECT_TRUE(road.h.state().programAudioEnabled);
    }
}

TEST(ProgramAudioRejoin, StoppingMidRejoinLeavesNoTask) {
    RecoveryRoad road;
    road.playingGroup(2);
    road.play(kA, sample(200, 1));
    road.h.mainActor->advance(300ms);
    ASSERT_TRUE(road.h.controller->isRejoiningSpeaker(kA));
    road.h.controller->stopProgramAudio("그만");
    // Shorter than the rejoin's 5 s timeout, so that task must have been cancelled by the stop and
    // cannot simply have run out.
    road.h.mainActor->advance(1s);
    EXPECT_EQ(road.h.mainActor->pendingTaskCount(), 0u);
    EXPECT_TRUE(road.h.state().programAudioPlaybackHealth.empty());
    // The stop's own text stands: nothing left over from the rejoin may write its status over it.
    EXPECT_EQ(road.h.state().programAudioStatus, "그만");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
