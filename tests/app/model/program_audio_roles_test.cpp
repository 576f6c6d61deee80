/*
 * Drives a program audio controller through changes of surround role and checks what it stores,
 * what it sends to the speakers and what it does with the computer's own channel. A test builds a
 * harness, confirms a left and right pair through addConfirmedPair, then acts on the controller
 * and reads the published state and the controls recorded per speaker. Where sound must really be
 * running, playGroup walks through start, latency, clock and capture in the order the controller
 * needs, on simulated time. Groups that cannot take a change are expected to stop with
 * kLayoutText.
 */
#include <gtest/gtest.h>

#include "tests/app/model/program_audio_harness.hpp"

namespace quorvel {

namespace testing {
namespace QUORVEL_TEST_FILE {

using Start = ProgramAudioControl::Start;
using Update = ProgramAudioControl::Update;
using Probe = ProgramAudioControl::ClockProbe;
using Calibration = ProgramAudioControl::ClockCalibration;
using Role = SurroundChannelRole;

const std::string kLayoutText = "화면 또는 스피커 배치가 바뀌어 컴퓨터 소리를 중지했습니다.";

// The numbers have to match those given to addReadySpeaker: addReadySpeaker(1, ...) registers the
// device that speakerID(1) names, and controls are looked up by that ID.
const DeviceID kLeft = speakerID(1);
const DeviceID kRight = speakerID(2);

// Two speakers whose left and right the user confirmed, optionally with the
// computer's own speaker as a third channel.
void addConfirmedPair(ProgramAudioHarness& h, bool withMac = false) {
    if (withMac) h.controller->setIncludesMacLocalSpeaker(true);
    h.addReadySpeaker(1, "Left");
    h.addReadySpeaker(2, "Right");
    h.confirmLeftRight(kLeft, kRight);
}

// Starts the group and plays it: every speaker reports its latency, answers
// one round of probes 2 ms after each is sent, acknowledges its calibration,
// and the tap starts.
void playGroup(ProgramAudioHarness& h, const std::vector<DeviceID>& speakers) {
    h.controller->startProgramAudioGroup();
    // A failed ASSERT returns from this helper alone, so the calling test carries on with a group
    // that is not playing. The status is printed because it names the reason for a refused start.
    ASSERT_TRUE(h.state().programAudioEnabled) << h.state().programAudioStatus;
    for (const DeviceID& id : speakers) {
        // Latency goes in before the clock work because capture is held back while a speaker's
        // latency is unknown. The speakers report the same 12 ms, which leaves no difference
        // between them to even out.
        h.controller->recordReportedOutputLatency(id, 12);
        ASSERT_TRUE(h.controller->applyReportedOutputLatency());
        h.controller->markReceiverBufferReady(id);
    }
    // controlsTo returns the probes sent so far, old ones included, so this keeps per speaker the
    // index of the next one to answer. A speaker's entry starts at 0 when first looked up.
    std::map<DeviceID, std::size_t> answered;
    for (int probe = 0; probe < ProgramAudioController::kProbesPerRound; ++probe) {
        h.mainActor->advance(probe == 0 ? 20ms : 40ms);
        for (const DeviceID& id : speakers) {
            const auto probes = h.controlsTo<Probe>(id);
            for (auto& next = answered[id]; next < probes.size(); ++next) {
                // Reply times are offsets from the send time: the speaker receives at 1 ms and
                // answers at 1.5 ms, and the host has the reply at 2 ms. Taking off the 0.5 ms
                // spent on the speaker leaves 1.5 ms on the way.
                const auto& p = probes[next].probe;
                const std::uint64_t sent = p.hostSentNanoseconds;
                h.controller->handleProgramAudioClockReply(
                    {p.sessionID, p.receiverID, p.audioSessionToken, p.clockGeneration, p.sequence,
                     sent, sent + 1'000'000, sent + 1'500'000},
                    id, sent + 2'000'000);
            }
        }
    }
    // A calibration goes out once replies have stopped arriving for a while, because a fitted
    // reply puts the sending off again. Without this pause the lists below would be empty.
    h.mainActor->advance(100ms);
    for (const DeviceID& id : speakers) {
        const auto calibrations = h.controlsTo<Calibration>(id);
        ASSERT_FALSE(calibrations.empty());
        const auto& c = calibrations.back().calibration;
        h.controller->clockService()->acknowledgeCalibration(id, c.sessionID, c.clockGeneration,
                                                             c.calibrationID);
        // Asked again after each acknowledgement, since the controller itself decides whether the
        // clocks agree; with two speakers the start is checked after the loop, when both have
        // acknowledged.
        h.controller->startCaptureWhenSynchronized(c.sessionID);
    }
    // Two passes are needed: the first lets the queued capture start reach the isolation, the
    // second delivers its success to the controller, which then marks the computer's own output as
    // silenced.
    h.mainActor->runUntilIdle();
    ASSERT_TRUE(h.controller->isCaptureStarted());
    h.isolation->succeed();
    h.mainActor->runUntilIdle();
    ASSERT_TRUE(h.state().isMacOriginalOutputSilenced) << h.state().programAudioStatus;
}

TEST(ProgramAudioRoleChanges, RequestsThatDoNotFitTheLayoutChangeNothing) {
    // Overrides name both speakers although a request names one: giving Left the front right role
    // hands Right the front left role that Left gave up, so no role is held twice.
    const std::map<DeviceID, Role> swappedPair = {{kLeft, Role::frontRight},
                                                  {kRight, Role::frontLeft}};
    struct Case {
        const char* what;
        DeviceID device;
        Role role;
        std::map<DeviceID, Role> expected;
    };
    const Case cases[] = {
        {"front right to the left speaker swaps the pair", kLeft, Role::frontRight, swappedPair},
        {"its own role again", kLeft, Role::frontLeft, {}},
        {"center in a two-output group", kLeft, Role::center, {}},
        {"a device that is no output", speakerID(9), Role::frontLeft, {}},
    };
    for (const auto& c : cases) {
        ProgramAudioHarness h;
        addConfirmedPair(h);
        h.controller->setProgramAudioChannelRole(c.role, c.device);
        EXPECT_EQ(h.state().programAudioRoleOverrides, c.expected) << c.what;
        EXPECT_TRUE(h.sent.empty()) << c.what;
    }

    // A second identical request once the pair is swapped changes nothing.
    ProgramAudioHarness h;
    addConfirmedPair(h);
    h.controller->setProgramAudioChannelRole(Role::frontRight, kLeft);
    h.controller->setProgramAudioChannelRole(Role::frontRight, kLeft);
    EXPECT_EQ(h.state().programAudioRoleOverrides, swappedPair);
}

TEST(ProgramAudioRoleChanges, WithSoundOffTheChoiceWaitsForTheNextStart) {
    ProgramAudioHarness h;
    addConfirmedPair(h);
    h.controller->setProgramAudioChannelRole(Role::frontLeft, kRight);
    EXPECT_FALSE(h.state().programAudioEnabled);
    EXPECT_TRUE(h.sent.empty());

    h.controller->startProgramAudioGroup();
    const auto left = h.controlsTo<Start>(kLeft);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].configuration.channelRole, Role::frontRight);
    EXPECT_EQ(left[0].configuration.channelMix, (DistributedSpeakerChannelMix{0, 1}));
    EXPECT_EQ(h.controlsTo<Start>(kRight)[0].configuration.channelRole, Role::frontLeft);

    // Back to the automatic layout, live: one update each.
    h.controller->resetProgramAudioChannelRoles();
    EXPECT_TRUE(h.state().programAudioRoleOverrides.empty());
    ASSERT_EQ(h.controlsTo<Update>(kLeft).size(), 1u);
    EXPECT_EQ(h.controlsTo<Update>(kLeft)[0].configuration.channelRole, Role::frontLeft);
}

TEST(ProgramAudioRoleChanges, ALiveChangeSendsOneUpdateEachAndTheVolumeLine) {
    ProgramAudioHarness h;
    addConfirmedPair(h);
    h.controller->startProgramAudioGroup();
    const auto session = h.controller->programAudioSessionID();
    h.controller->setProgramAudioChannelRole(Role::frontRight, kLeft);

    const auto left = h.controlsTo<Update>(kLeft);
    const auto right = h.controlsTo<Update>(kRight);
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(left[0].configuration.channelRole, Role::frontRight);
    EXPECT_EQ(left[0].configuration.sessionID, *session);
    EXPECT_EQ(right[0].configuration.channelRole, Role::frontLeft);
    EXPECT_EQ(h.controller->configurations().at(kLeft), left[0].configuration);
    EXPECT_EQ(h.state().programAudioStatus, "컴퓨터 소리 전송 중 · 앱 음량 70%");
    EXPECT_TRUE(h.state().programAudioEnabled);
    EXPECT_EQ(h.controller->programAudioSessionID(), session) << "the session goes on";

    // A paused group stays paused and says so.
    h.controller->setPaused(true);
    h.controller->setProgramAudioChannelRole(Role::frontLeft, kLeft);
    EXPECT_EQ(h.controlsTo<Update>(kLeft).size(), 2u);
    EXPECT_EQ(h.state().programAudioStatus, "서라운드 그룹 일시 정지 · 앱 음량 70%");
}

TEST(ProgramAudioRoleChanges, ResettingWithoutOverridesSendsNothing) {
    ProgramAudioHarness h;
    addConfirmedPair(h);
    h.controller->startProgramAudioGroup();
    const auto sent = h.sent.size();
    const auto status = h.state().programAudioStatus;
    h.controller->resetProgramAudioChannelRoles();
    EXPECT_EQ(h.sent.size(), sent);
    EXPECT_EQ(h.state().programAudioStatus, status);
}

TEST(ProgramAudioRoleChanges, WhileAChannelRejoinsOnlyTheBindingIsRefreshed) {
    ProgramAudioHarness h;
    addConfirmedPair(h);
    h.controller->startProgramAudioGroup();
    // The right speaker is being resynchronized: it waits, silent, to rejoin.
    ASSERT_TRUE(h.controller->updateSurroundRecovery(kRight, false, true));
    // The left speaker reconnected its channel meanwhile, and the volume moved.
    h.pending.at(kLeft).audioSessionToken = test::audioToken(0x31);
    h.publisher.publish([](HostPublishedState& s) { s.programAudioVolume = 0.5; });

    // Two things are kept apart here: the wish goes into the overrides, while the update sent to
    // Left carries its old role with the new token, stream and volume.
    h.controller->setProgramAudioChannelRole(Role::frontRight, kLeft);
    EXPECT_EQ(h.state().programAudioRoleOverrides.at(kLeft), Role::frontRight) << "stored";
    const auto left = h.controlsTo<Update>(kLeft);
    ASSERT_EQ(left.size(), 1u);
    const ProgramAudioConfiguration& patched = left[0].configuration;
    EXPECT_EQ(patched.channelRole, Role::frontLeft) << "the assignment holds still";
    EXPECT_EQ(patched.channelMix, (DistributedSpeakerChannelMix{1, 0}));
    EXPECT_EQ(patched.audioSessionToken, test::audioToken(0x31));
    EXPECT_EQ(patched.streamID, 0x3131);
    EXPECT_DOUBLE_EQ(patched.volume, 0.5);
    EXPECT_TRUE(h.controlsTo<Update>(kRight).empty()) << "the missing channel waits to rejoin";
    EXPECT_TRUE(h.controller->isMissingSpeaker(kRight)) << "the recovery state is kept";
    EXPECT_EQ(h.state().programAudioStatus, "컴퓨터 소리 전송 중 · 앱 음량 50%");

    // A channel that is not ready while the group recovers cannot be patched.
    h.pending.at(kLeft).audioTransportReady = false;
    // Left's stored override is front right by now, so front left is a real change; repeating the
    // stored role would do nothing and hide the unready channel.
    h.controller->setProgramAudioChannelRole(Role::frontLeft, kLeft);
    EXPECT_FALSE(h.state().programAudioEnabled);
    EXPECT_EQ(h.state().programAudioStatus, kLayoutText);
}

TEST(ProgramAudioRoleChanges, AGroupThatNoLongerMatchesStopsWithTheLayoutText) {
    ProgramAudioHarness h;
    addConfirmedPair(h);
    h.controller->startProgramAudioGroup();
    // A third speaker joined: the rebuild covers a receiver the group lacks.
    h.addReadySpeaker(3, "Third");
    h.confirmLeftRight(kLeft, kRight, {speakerID(3)});
    h.controller->resetProgramAudioChannelRoles();
    EXPECT_TRUE(h.state().programAudioEnabled) << "no override: nothing to apply";
    // The reset had no overrides to clear and so did not compare receivers. This call rebuilds the
    // configurations, finds three receivers where the running session has two, and stops before an
    // update goes out.
    h.controller->applyProgramAudioTimingChange();
    EXPECT_FALSE(h.state().programAudioEnabled);
    EXPECT_EQ(h.state().programAudioStatus, kLayoutText);
    EXPECT_TRUE(h.controlsTo<Update>(kLeft).empty());
}

// The computer's speaker plays center between Left and Right; the user moves
// front left onto it. Its engine must then play front left (not a second
// center beside Left's), on the delay of the new plan.
TEST(ProgramAudioRoleChanges, MovingARoleOntoTheComputerRestartsItsOwnChannel) {
    ProgramAudioHarness h;
    addConfirmedPair(h, true);
    // The computer is left out of the list: its channel has no probes to answer here, and it is
    // started locally along with the capture.
    playGroup(h, {kLeft, kRight});
    ASSERT_EQ(h.local->started.size(), 1u);
    EXPECT_EQ(h.local->started[0].channelRole, Role::center);
    const auto session = *h.controller->programAudioSessionID();

    // Left's output grew slower after capture began: only the next plan
    // takes it, and with it the computer's channel waits 20 ms more.
    h.controller->recordReportedOutputLatency(kLeft, 40);
    ASSERT_TRUE(h.controller->applyReportedOutputLatency());
    const int stopsBefore = h.local->immediateStops;
    h.controller->setProgramAudioChannelRole(Role::frontLeft, h.host);

    ASSERT_TRUE(h.state().programAudioEnabled) << h.state().programAudioStatus;
    ASSERT_EQ(h.local->started.size(), 2u);
    EXPECT_EQ(h.local->started[1].channelRole, Role::frontLeft);
    EXPECT_EQ(h.local->started[1].channelMix, (DistributedSpeakerChannelMix{1, 0}));
    EXPECT_EQ(h.local->started[1].sessionID, session);
    EXPECT_EQ(h.local->immediateStops, stopsBefore + 1) << "the old run ends at once";
    EXPECT_EQ(h.controller->macLocalConfiguration(), h.local->started[1]);
    EXPECT_EQ(h.controlsTo<Update>(kLeft).back().configuration.channelRole, Role::center);

    const auto& plan = *h.controller->timingPlan();
    const double delay = plan.adjustment(h.host)->additionalPresentationDelayMilliseconds;
    EXPECT_DOUBLE_EQ(delay, 20);
    const std::uint64_t captured = h.clock.uptimeNanoseconds();
    // Captured, the chunk takes the pipeline's own road to the computer's channel.
    h.isolation->onAudio(CapturedProgramAudioChunk::make(Bytes(960), 240, captured));
    ASSERT_FALSE(h.local->scheduledAt.empty());
    // The two spans are rounded up to whole nanoseconds one by one, and the expectation must do
    // the same: 10.2 and 5.2 ns become 11 + 6 = 17, while their sum rounds up to 16. The 20 ms
    // delay adds 20,000,000 ns.
    EXPECT_EQ(h.local->scheduledAt.back(), captured +
                                               ProgramAudioOutputFanout::ceilingNanoseconds(
                                                   plan.basePresentationLeadMilliseconds) +
                                               ProgramAudioOutputFanout::ceilingNanoseconds(delay));

    // A swap between the two speakers leaves the computer's run alone.
    h.controller->setProgramAudioChannelRole(Role::frontRight, kLeft);
    // Before this request Left played center, Right front right and the computer front left. Left
    // and Right trade places and the computer keeps its part, so no third start is due.
    EXPECT_EQ(h.local->started.size(), 2u);
    EXPECT_TRUE(h.state().programAudioEnabled);

    // While the group is paused the run waits; the resume starts the new part.
    h.controller->setPaused(true);
    h.controller->setProgramAudioChannelRole(Role::center, h.host);
    EXPECT_EQ(h.local->started.size(), 2u);
    EXPECT_EQ(h.controller->macLocalConfiguration()->channelRole, Role::center);
}

TEST(ProgramAudioRoleChanges, AComputerChannelThatWillNotRestartStopsWithTheLayoutText) {
    ProgramAudioHarness h;
    addConfirmedPair(h, true);
    playGroup(h, {kLeft, kRight});
    // Set after playGroup so that the first start succeeds and the restart alone fails; set
    // earlier, the group would not get as far as playing.
    h.local->startError = std::make_exception_ptr(
        MacLocalSurroundPlaybackError(MacLocalSurroundPlaybackErrorCase::audioEngineUnavailable));
    h.controller->setProgramAudioChannelRole(Role::frontLeft, h.host);
    EXPECT_FALSE(h.state().programAudioEnabled);
    EXPECT_EQ(h.state().programAudioStatus, kLayoutText);
    // The original output comes back after the local channel's fade, which takes 80 ms in the
    // isolation tests, so 100 ms is enough to see it.
    h.mainActor->advance(100ms);
    EXPECT_FALSE(h.state().isMacOriginalOutputSilenced) << "the computer plays its own again";
}

TEST(ProgramAudioRoleChanges, BeforeItsRunTheComputerChannelStartsWithTheNewPart) {
    ProgramAudioHarness h;
    addConfirmedPair(h, true);
    h.controller->startProgramAudioGroup();
    // The computer's run begins with the capture, which has not started, so the change merely
    // replaces the waiting configuration. A start here would make the computer play before the
    // clocks agree.
    h.controller->setProgramAudioChannelRole(Role::frontLeft, h.host);
    EXPECT_TRUE(h.local->started.empty());
    ASSERT_TRUE(h.controller->macLocalConfiguration());
    EXPECT_EQ(h.controller->macLocalConfiguration()->channelRole, Role::frontLeft);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace testing
}  // namespace quorvel
