/*
 * Drives a two-speaker group through pause, resume and the speakers' remote commands, in virtual
 * time and with a tap whose success or failure the test decides. Group holds the harness and its
 * helpers build on one another: play() calls synchronize(), which calls start(), so a test enters
 * at the step it needs. Speakers react only when exchange() runs, directly or through run();
 * advancing the main actor alone leaves them silent. The tests then compare published state and
 * exact status texts, the controls sent to each speaker and the tap starts still waiting for an
 * answer.
 */
#include <gtest/gtest.h>

#include "app/model/program_audio/receiver_request_coalescer.hpp"
#include "core/audio/mac_process_audio_isolation_error.hpp"
#include "tests/app/model/program_audio_dispatch_rig.hpp"
#include "tests/app/model/program_audio_harness.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using Probe = ProgramAudioControl::ClockProbe;
using Calibration = ProgramAudioControl::ClockCalibration;
using SetPlaybackState = ProgramAudioControl::SetPlaybackState;

// The text for a pause made at the computer. A pause asked for by a speaker names that speaker
// instead, as in "Left에서 전체 그룹을 일시 정지했습니다."
const std::string kMacPaused = "컴퓨터 중앙 제어에서 전체 그룹을 일시 정지했습니다.";
const std::string kMacResumeAsked = "컴퓨터 중앙 제어에서 전체 그룹 재생을 요청했습니다.";
// Differs from the text play() expects after a first start, so a test can tell a resume that
// captured at once from a capture begun after waiting for the clocks.
const std::string kResumed = "전체 그룹 재생 재개 · 수신기 2대 · 시각 동기화";
// Shown when a resume finds the clocks no longer confirmed. The group counts as resumed by then,
// but no tap start has been asked for.
const std::string kAwaitingClocks = "재생 시각을 다시 확인한 뒤 전체 그룹을 재개합니다.";
// The final text when a waiting resume runs out of probe rounds; the group is off once it shows.
const std::string kSettlingText =
    "기기 간 재생 시각을 확인하지 못해 컴퓨터 소리를 시작하지 않았습니다. 화면 연결은 유지됩니다.";

// Two speakers, "Left" and "Right", on the harness: they report their
// buffers ready and, while `answering`, answer every probe (their clocks
// 7 ms ahead) and confirm every calibration as their synchronized status
// would.
struct Group {
    ProgramAudioHarness h;
    std::vector<DeviceID> speakers{speakerID(1), speakerID(2)};
    // Number of probes already answered for each speaker. The harness returns the whole history of
    // sent controls, so exchange() continues from this index and answers none twice.
    std::map<DeviceID, std::size_t> answered;
    std::map<DeviceID, std::size_t> confirmed;
    // While false, exchange() returns at once and leaves both counters alone. Probes sent
    // meanwhile pile up and are all answered in the first exchange after it is set again.
    bool answering = true;

    // Only makes the two speakers known and ready; the group itself begins with start().
    Group() {
        h.addReadySpeaker(1, "Left");
        h.addReadySpeaker(2, "Right");
    }

    // Takes the group up to ready buffers, with no clock measured yet. The helpers that assert
    // return void because ASSERT_* needs that; a failed one leaves the helper, not the calling
    // test.
    void start() {
        h.controller->startProgramAudioGroup();
        for (const DeviceID& id : speakers) {
            h.controller->recordReportedOutputLatency(id, 12);
            ASSERT_TRUE(h.controller->applyReportedOutputLatency());
            h.controller->markReceiverBufferReady(id);
        }
    }

    // Plays the speakers' side for whatever has been sent since the last call: replies to probes
    // first, then confirmations of calibrations.
    void exchange() {
        if (!answering) return;
        for (const DeviceID& id : speakers) {
            const auto probes = h.controlsTo<Probe>(id);
            // The index is a reference into the map, so progress outlives the call; a speaker seen
            // for the first time starts at 0.
            for (std::size_t& n = answered[id]; n < probes.size(); ++n) {
                const auto& p = probes[n].probe;
                // For a probe sent at s, the speaker stamps s + 7 ms and s + 8 ms on its own clock
                // and the reply arrives at s + 2 ms. The arrival is derived from the probe, so
                // answering late in virtual time does not change the measurement.
                h.controller->handleProgramAudioClockReply(
                    {p.sessionID, p.receiverID, p.audioSessionToken, p.clockGeneration, p.sequence,
                     p.hostSentNanoseconds, p.hostSentNanoseconds + 7'000'000,
                     p.hostSentNanoseconds + 8'000'000},
                    id, p.hostSentNanoseconds + 2'000'000);
            }
            // Read after the replies were handed over, so a calibration they trigger immediately
            // is confirmed in this same call.
            const auto calibrations = h.controlsTo<Calibration>(id);
            for (std::size_t& n = confirmed[id]; n < calibrations.size(); ++n) {
                const auto& c = calibrations[n].calibration;
                try {
                    h.controller->clockService()->acknowledgeCalibration(
                        id, c.sessionID, c.clockGeneration, c.calibrationID);
                } catch (const ClockSynchronizationError&) {
                    // A calibration the clock service refuses is skipped for good: continue still
                    // advances the counter, and no capture start is asked for on its behalf.
                    continue;
                }
                // Asked after each accepted confirmation, since either speaker may be the last one
                // the capture is waiting for.
                h.controller->startCaptureWhenSynchronized(c.sessionID);
            }
        }
    }

    // Virtual time in 10 ms steps, the speakers answering as they go.
    void run(std::chrono::milliseconds span) {
        // Time moves before the speakers answer, so a probe waits at most one step. A span that is
        // no multiple of 10 ms is rounded up: 25 ms takes three steps, 30 ms in all.
        for (auto t = 0ms; t < span; t += 10ms) {
            h.mainActor->advance(10ms);
            exchange();
        }
    }

    // Until the capture waits for its tap.
    void synchronize() {
        // Forty steps are enough for both clocks to be measured and confirmed. It ends with one
        // tap start unanswered, which the test must let succeed or fail.
        start();
        run(400ms);
        ASSERT_EQ(h.isolation->starts.size(), 1u) << "the capture waits for its tap";
    }

    void play() {
        synchronize();
        // Answering a start takes it out of `starts`. A later resume therefore shows as size 1
        // again, not 2, and an empty list means no tap is being waited for.
        h.isolation->succeed();
        // The outcome is handled by tasks on the main actor; the status below is in place only
        // after they have run.
        h.mainActor->runUntilIdle();
        ASSERT_EQ(h.state().programAudioStatus,
                  "컴퓨터 음악·영상 소리 전송 중 · 수신기 2대 · 시각 동기화");
    }

    // Counts over everything sent since the group was made, not the current state, so an expected
    // 1 also rules out repeats.
    std::size_t playbackStates(const DeviceID& id, ProgramAudioPlaybackState state) const {
        std::size_t count = 0;
        for (const auto& sent : h.controlsTo<SetPlaybackState>(id)) {
            if (sent.control.state == state) ++count;
        }
        return count;
    }

    // Builds a command that passes every check unless the test edits it. Each call draws a new
    // request ID, so two calls are never a repeat. It needs a running session and a token for the
    // sender, as both are dereferenced.
    ProgramAudioRemoteCommand command(const DeviceID& from, ProgramAudioPlaybackState state) const {
        return ProgramAudioRemoteCommand::requestingState(
            Uuid::random(), *h.controller->programAudioSessionID(), from,
            *h.pending.at(from).audioSessionToken, state);
    }

    // Still on and paused, nothing isolated, no stop and no failure text.
    void expectQuietlyPaused(const std::string& status, const char* what) {
        EXPECT_TRUE(h.state().programAudioEnabled) << what;
        EXPECT_TRUE(h.state().programAudioPaused) << what;
        EXPECT_EQ(h.state().programAudioStatus, status) << what;
        EXPECT_FALSE(h.isolation->active) << what;
        EXPECT_FALSE(h.state().isMacOriginalOutputSilenced) << what;
        EXPECT_FALSE(h.state().isAwaitingSystemAudioCaptureAuthorization) << what;
        // A failed tap can open the privacy pane, as AFailedResumeStopsWithItsText shows, so an
        // opened one here would reveal that a pause was handled as a failure.
        EXPECT_TRUE(h.privacyPanes.empty()) << what;
        EXPECT_TRUE(h.controlsTo<ProgramAudioControl::Stop>(speakerID(1)).empty()) << what;
    }
};

// Walks one group through every transition and counts sent controls around the calls that must
// change nothing.
TEST(ProgramAudioPause, PausesAndResumesTheWholeGroupOnce) {
    Group g;
    g.play();
    ProgramAudioHarness& h = g.h;
    // setProgramAudioGroupPaused names the wanted state, unlike the toggle, so asking for the
    // state already in force must be a no-op.
    const std::size_t sentBefore = h.sent.size();
    h.controller->setProgramAudioGroupPaused(false);
    EXPECT_EQ(h.sent.size(), sentBefore) << "resuming a playing group sends nothing";

    // The state, the text, the end of the capture and the controls to both speakers are checked
    // with no time passing: the toggle does all of that before it returns.
    h.controller->toggleProgramAudioGroupPause();
    EXPECT_TRUE(h.state().programAudioPaused);
    EXPECT_EQ(h.state().programAudioStatus, kMacPaused);
    EXPECT_FALSE(h.controller->isCaptureStarted());
    for (const DeviceID& id : g.speakers) {
        EXPECT_EQ(g.playbackStates(id, ProgramAudioPlaybackState::paused), 1u);
        // The latest control must carry this speaker's own token and the running session, not
        // values shared by the group.
        const auto control = h.controlsTo<SetPlaybackState>(id).back().control;
        EXPECT_EQ(control.audioSessionToken, *h.pending.at(id).audioSessionToken);
        EXPECT_EQ(control.sessionID, *h.controller->programAudioSessionID());
    }
    // Giving the computer its own output back is not immediate like the rest, so 80 ms pass before
    // the tap is checked.
    h.mainActor->advance(80ms);
    EXPECT_FALSE(h.isolation->active) << "the computer plays its own sound again";
    EXPECT_FALSE(h.state().isMacOriginalOutputSilenced);

    const std::size_t pausedSent = h.sent.size();
    h.controller->setProgramAudioGroupPaused(true);
    EXPECT_EQ(h.sent.size(), pausedSent) << "pausing twice sends nothing";

    // Every clock is still confirmed: the capture starts again at once.
    h.controller->toggleProgramAudioGroupPause();
    EXPECT_FALSE(h.state().programAudioPaused);
    EXPECT_EQ(g.playbackStates(speakerID(1), ProgramAudioPlaybackState::playing), 1u);
    // Already true while the tap start is still unanswered; the computer's own output is checked
    // as silenced only after succeed().
    EXPECT_TRUE(h.controller->isCaptureStarted());
    h.mainActor->runUntilIdle();
    ASSERT_EQ(h.isolation->starts.size(), 1u);
    h.isolation->succeed();
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.state().programAudioStatus, kResumed);
    EXPECT_TRUE(h.state().isMacOriginalOutputSilenced);

    // The stop ends a paused group too, and the toggle does nothing then.
    h.controller->toggleProgramAudioGroupPause();
    // The stop's text replaces the pause text, and the toggle after it must neither set the paused
    // flag nor overwrite "off".
    h.controller->stopProgramAudio("off");
    EXPECT_FALSE(h.state().programAudioPaused);
    h.controller->toggleProgramAudioGroupPause();
    EXPECT_FALSE(h.state().programAudioPaused);
    EXPECT_EQ(h.state().programAudioStatus, "off");
}

// A speaker's health report sent just before it applied the pause arrives
// after it: the group stays paused, nothing is captured again, and the
// speaker's own request to play still resumes it.
TEST(ProgramAudioPause, AStalePlayingReportDoesNotResumeTheGroup) {
    Group g;
    g.play();
    ProgramAudioHarness& h = g.h;
    // Sends the report through the dispatcher, on the same actor, clock and controller, as a
    // report from a speaker would arrive.
    ProgramAudioDispatchRig rig(*h.mainActor, h.clock, h.defaults, h.publisher, *h.controller);
    h.controller->toggleProgramAudioGroupPause();
    h.mainActor->advance(80ms);

    ProgramAudioStatus report = programAudioStatus(h.controller->programAudioSessionID(),
                                                   speakerID(1), ProgramAudioStatusPhase::playing);
    // The phase says playing although the group is paused; that contradiction is what must not be
    // read as a wish to resume.
    report.playbackHealth = ProgramAudioPlaybackHealth{};
    rig.deliver(ControlMessage::make<ControlMessage::Kind::programAudioStatus>(report),
                speakerID(1));
    // Also confirms any calibration still open, which asks for a capture start by another road.
    // The second after it gives a wrongly started capture time to show.
    g.exchange();
    h.mainActor->advance(1s);
    EXPECT_TRUE(h.state().programAudioPaused);
    EXPECT_FALSE(h.controller->isCaptureStarted());
    EXPECT_FALSE(h.isolation->active);

    // The same speaker whose report was ignored now asks explicitly; the second argument names it
    // as the one asking.
    h.controller->setProgramAudioGroupPaused(false, speakerID(1));
    EXPECT_FALSE(h.state().programAudioPaused);
    EXPECT_TRUE(h.controller->isCaptureStarted());
}

// A pause before the capture started, while its tap starts, after it
// started, and while a resume's tap starts: the group stays on and paused
// with nothing isolated, and the resume plays.
TEST(ProgramAudioPause, APauseAtAnyStepOfTheCaptureStartEndsItQuietly) {
    // Each value fixes where the capture start stands when the pause arrives. All four must end in
    // the same paused state and resume in the same way.
    enum class When { beforeCapture, duringTap, afterTap, duringResumeTap };
    const std::pair<When, const char*> cases[] = {
        {When::beforeCapture, "before the capture"},
        {When::duringTap, "while the tap starts"},
        {When::afterTap, "after the tap started"},
        {When::duringResumeTap, "while the resume's tap starts"},
    };
    for (const auto& [when, what] : cases) {
        Group g;
        ProgramAudioHarness& h = g.h;
        if (when == When::beforeCapture) {
            // Stops short of synchronize(): 20 ms pass without an exchange, so no clock is
            // confirmed when the pause comes.
            g.start();
            h.mainActor->advance(20ms);
            h.controller->toggleProgramAudioGroupPause();
            // The same 400 ms that lead to a tap start in synchronize(). The clocks get their
            // answers here too, so it is the pause that keeps `starts` empty.
            g.run(400ms);
            EXPECT_TRUE(h.isolation->starts.empty()) << what << ": no capture while paused";
        } else {
            g.synchronize();
            // For duringTap the start from synchronize() stays unanswered, so the pause below
            // lands in the middle of it.
            if (when != When::duringTap) {
                h.isolation->succeed();
                h.mainActor->runUntilIdle();
            }
            if (when == When::duringResumeTap) {
                // Pause and resume back to back: the resume asks for a new tap, which is left
                // unanswered for the pause that follows.
                h.controller->toggleProgramAudioGroupPause();
                h.controller->toggleProgramAudioGroupPause();
                h.mainActor->runUntilIdle();
                ASSERT_EQ(h.isolation->starts.size(), 1u) << what;
            }
            h.controller->toggleProgramAudioGroupPause();
            // A start still waiting succeeds only now, after the pause, and the late success must
            // not leave the output isolated. With nothing waiting, as when the tap had already
            // started, there is nothing to answer.
            if (!h.isolation->starts.empty()) h.isolation->succeed();
            h.mainActor->advance(100ms);
        }
        g.expectQuietlyPaused(kMacPaused, what);

        h.controller->toggleProgramAudioGroupPause();
        h.mainActor->runUntilIdle();
        // Exactly one start waiting: the one of this resume, with none left over from before the
        // pause.
        ASSERT_EQ(h.isolation->starts.size(), 1u) << what << ": the resume starts the tap";
        h.isolation->succeed();
        h.mainActor->runUntilIdle();
        // Holds for beforeCapture as well, where nothing had been captured before the pause:
        // leaving a pause with confirmed clocks gives the resume text.
        EXPECT_EQ(h.state().programAudioStatus, kResumed) << what;
        EXPECT_TRUE(h.state().isMacOriginalOutputSilenced) << what;
    }
}

// The tap's failure arrives after the pause, once for the first capture and once for a resume's
// capture. It must not stop the group or show its text.
TEST(ProgramAudioPause, AFailedTapWhilePausedIsNoFailure) {
    for (const bool resuming : {false, true}) {
        Group g;
        ProgramAudioHarness& h = g.h;
        g.synchronize();
        if (resuming) {
            h.isolation->succeed();
            h.mainActor->runUntilIdle();
            h.controller->toggleProgramAudioGroupPause();
            h.controller->toggleProgramAudioGroupPause();
            h.mainActor->runUntilIdle();
        }
        // A tap unanswered for this long puts up the authorization notice. Asserting it first
        // gives meaning to the later check that the pause took it down.
        h.mainActor->advance(1600ms);
        ASSERT_TRUE(h.state().isAwaitingSystemAudioCaptureAuthorization);
        h.controller->toggleProgramAudioGroupPause();
        // The same failure ends the group and opens the privacy pane when it hits a resume that
        // was not paused again.
        h.isolation->fail(
            isolationFailure(MacProcessAudioIsolationErrorCase::tapVerificationFailed));
        h.mainActor->advance(100ms);
        g.expectQuietlyPaused(kMacPaused, resuming ? "resume" : "first capture");
    }
}

// Once a resume is under way, a failed tap ends the whole group. The text is a prefix followed by
// the error's own description.
TEST(ProgramAudioPause, AFailedResumeStopsWithItsText) {
    struct Case {
        Failure failure;
        std::string status;
        bool opensPrivacy;
    };
    // Two prefixes occur: failed tap verification and an unavailable audio engine say the speaker
    // could not be isolated, the other two say the resume failed. Only the failed verification
    // opens the privacy pane.
    const Case cases[] = {
        {Failure::ofException(std::runtime_error("boom")),
         "전체 그룹 재생 재개 실패: 예상하지 못한 내부 오류가 발생했습니다.", false},
        {isolationFailure(MacProcessAudioIsolationErrorCase::tapVerificationFailed),
         "컴퓨터 원본 스피커를 안전하게 격리하지 못해 그룹을 재개하지 않았습니다. 컴퓨터 원본 "
         "오디오가 본체 스피커에서 차단되었는지 확인하지 못했습니다.",
         true},
        {Failure::of(MacLocalSurroundPlaybackErrorCase::audioEngineUnavailable),
         "컴퓨터 원본 스피커를 안전하게 격리하지 못해 그룹을 재개하지 않았습니다. 컴퓨터 로컬 "
         "스피커 재생 엔진을 시작하지 못했습니다.",
         false},
        {Failure::of(MacLocalSurroundFeasibilityErrorCase::defaultOutputUnavailable),
         "전체 그룹 재생 재개 실패: 컴퓨터 기본 오디오 출력을 찾지 못했습니다.", false},
    };
    for (const auto& c : cases) {
        Group g;
        ProgramAudioHarness& h = g.h;
        g.play();
        // Pause, then resume, which leaves the resume's tap start waiting to be failed with the
        // case's error.
        h.controller->toggleProgramAudioGroupPause();
        h.controller->toggleProgramAudioGroupPause();
        h.mainActor->runUntilIdle();
        h.isolation->fail(c.failure);
        h.mainActor->runUntilIdle();
        EXPECT_FALSE(h.state().programAudioEnabled) << c.status;
        EXPECT_EQ(h.state().programAudioStatus, c.status);
        EXPECT_EQ(h.privacyPanes.size(), c.opensPrivacy ? 1u : 0u) << c.status;
    }
}

// The clock binding keeps probing a paused group every 10 s and counts no
// round; after the resume the rounds count again from the first.
TEST(ProgramAudioPause, ALongPauseKeepsTheGroupAndTheResumeCountsRoundsAfresh) {
    for (const bool speakersAnswer : {true, false}) {
        Group g;
        ProgramAudioHarness& h = g.h;
        g.play();
        h.controller->toggleProgramAudioGroupPause();
        g.answering = speakersAnswer;
        // Baseline for the probes sent during the pause alone; the history already holds those
        // from play().
        const std::size_t probes = h.controlsTo<Probe>(speakerID(1)).size();
        g.run(61s);
        EXPECT_TRUE(h.state().programAudioEnabled) << speakersAnswer;
        EXPECT_EQ(h.state().programAudioStatus, kMacPaused);
        // Thirty probes are five rounds of six, a lower bound for 61 s with a round every 10 s.
        EXPECT_GE(h.controlsTo<Probe>(speakerID(1)).size(), probes + 30) << "still probing";

        h.controller->toggleProgramAudioGroupPause();
        h.mainActor->runUntilIdle();
        // Speakers that kept answering kept their clocks confirmed, so nothing has to be waited
        // for.
        if (speakersAnswer) {
            EXPECT_EQ(h.isolation->starts.size(), 1u) << "the capture starts again at once";
            continue;
        }
        EXPECT_EQ(h.state().programAudioStatus, kAwaitingClocks);
        EXPECT_TRUE(h.isolation->starts.empty());
        // Three rounds of 2240 ms make 6720 ms. At 6710 ms the group must still be on, at 6730 ms
        // it must be off; rounds counted during the pause would have ended it sooner.
        h.mainActor->advance(6710ms);
        EXPECT_TRUE(h.state().programAudioEnabled) << "three rounds of 2.24 s";
        h.mainActor->advance(20ms);
        EXPECT_FALSE(h.state().programAudioEnabled);
        EXPECT_EQ(h.state().programAudioStatus, kSettlingText);
    }
}

TEST(ProgramAudioPause, AWaitingResumeStartsOnceTheClocksAreConfirmed) {
    Group g;
    ProgramAudioHarness& h = g.h;
    g.play();
    h.controller->toggleProgramAudioGroupPause();
    g.answering = false;
    // Long enough without answers for the confirmations to lapse, so the resume below has to wait.
    g.run(61s);
    h.controller->toggleProgramAudioGroupPause();
    EXPECT_EQ(h.state().programAudioStatus, kAwaitingClocks);
    g.answering = true;
    // The first step also answers the probes left over from the silence; within the 400 ms a first
    // start gets, the tap is asked for.
    g.run(400ms);
    ASSERT_EQ(h.isolation->starts.size(), 1u);
    h.isolation->succeed();
    h.mainActor->runUntilIdle();
    EXPECT_TRUE(h.state().isMacOriginalOutputSilenced);
    // The text of a first start, not kResumed: the capture came from the clock confirmation rather
    // than directly from the resume.
    EXPECT_EQ(h.state().programAudioStatus,
              "컴퓨터 음악·영상 소리 전송 중 · 수신기 2대 · 시각 동기화");
    // Longer than the 6.72 s that end a group still waiting for its clocks.
    h.mainActor->advance(10s);
    EXPECT_TRUE(h.state().programAudioEnabled) << "no round counted while capturing";
}

// Each case spoils one thing about a valid pause command. None may pause the group or change its
// text; they differ in whether the sender is cleaned up with a reason or silently ignored.
TEST(ProgramAudioRemoteCommand, ChecksInOrder) {
    struct Case {
        const char* what;
        std::function<void(Group&, ProgramAudioRemoteCommand&, DeviceID& sender)> edit;
        // The reason expected with the cleanup of the sender; empty when the command is dropped
        // without one.
        std::optional<std::string> cleanup;
    };
    // The first case adds a volume to a command that asks for a state, which makes it invalid.
    // Commands that are merely out of date, for a stopped or different session, are dropped
    // without a cleanup.
    const Case cases[] = {
        {"invalid", [](Group&, auto& c, auto&) { c.requestedGroupVolume = 0.5; },
         "올바르지 않은 원격 오디오 명령을 차단했습니다."},
        {"names another receiver, right session and token",
         [](Group&, auto& c, auto&) { c.receiverID = speakerID(2); },
         "다른 기기 이름으로 보낸 원격 오디오 명령을 차단했습니다."},
        {"computer sound off", [](Group& g, auto&, auto&) { g.h.controller->stopProgramAudio(); },
         std::nullopt},
        {"another session", [](Group&, auto& c, auto&) { c.sessionID = Uuid::random(); },
         std::nullopt},
        {"sender outside the group",
         [](Group& g, auto& c, auto& sender) {
             // This speaker is ready and uses its own name and token, but it joined after the
             // group had started, so membership is the one thing it lacks.
             g.h.addReadySpeaker(3, "Late");
             sender = speakerID(3);
             c.receiverID = sender;
             c.audioSessionToken = *g.h.pending.at(sender).audioSessionToken;
         },
         std::nullopt},
        {"another token", [](Group&, auto& c, auto&) { c.audioSessionToken = test::audioToken(9); },
         "현재 오디오 세션과 맞지 않는 원격 명령을 차단했습니다."},
        {"the sender's token is gone",
         [](Group& g, auto&, auto&) { g.h.pending.at(speakerID(1)).audioSessionToken.reset(); },
         "현재 오디오 세션과 맞지 않는 원격 명령을 차단했습니다."},
    };
    for (const auto& c : cases) {
        Group g;
        g.play();
        DeviceID sender = speakerID(1);
        // Built before the edit, because command() needs the session and token that some edits
        // take away.
        auto command = g.command(sender, ProgramAudioPlaybackState::paused);
        c.edit(g, command, sender);
        // Read after the edit, since stopping the sound changes the text by itself.
        const std::string status = g.h.state().programAudioStatus;
        g.h.controller->handleProgramAudioRemoteCommand(command, sender);
        if (c.cleanup) {
            ASSERT_EQ(g.h.cleanups.size(), 1u) << c.what;
            EXPECT_EQ(g.h.cleanups[0], std::make_pair(sender, *c.cleanup)) << c.what;
        } else {
            EXPECT_TRUE(g.h.cleanups.empty()) << c.what;
        }
        EXPECT_FALSE(g.h.state().programAudioPaused) << c.what;
        EXPECT_EQ(g.h.state().programAudioStatus, status) << c.what;
    }
}

TEST(ProgramAudioRemoteCommand, AcceptedOncePerRequestAndNamedAfterTheSender) {
    Group g;
    ProgramAudioHarness& h = g.h;
    g.play();
    const DeviceID left = speakerID(1);
    // Kept for the end of the test, where the same request ID is used again in a new session.
    const auto pause = g.command(left, ProgramAudioPlaybackState::paused);
    h.controller->handleProgramAudioRemoteCommand(pause, left);
    EXPECT_TRUE(h.state().programAudioPaused);
    EXPECT_EQ(h.state().programAudioStatus, "Left에서 전체 그룹을 일시 정지했습니다.");

    // Volume is applied while paused; the same request again is not.
    auto volume = ProgramAudioRemoteCommand::requestingGroupVolume(
        Uuid::random(), *h.controller->programAudioSessionID(), left,
        *h.pending.at(left).audioSessionToken, 0.25);
    // Applied at once although the same speaker's pause was accepted a moment before: a pause does
    // not delay a volume change.
    h.controller->handleProgramAudioRemoteCommand(volume, left);
    EXPECT_DOUBLE_EQ(h.state().programAudioVolume, 0.25);
    // Moves the volume away by hand; otherwise applying the repeated 0.25 again would leave no
    // trace.
    h.publisher.publish([](HostPublishedState& s) { s.programAudioVolume = 0.7; });
    h.controller->handleProgramAudioRemoteCommand(volume, left);
    EXPECT_DOUBLE_EQ(h.state().programAudioVolume, 0.7) << "a repeated request is ignored";
    // A new ID makes it a new request, but it falls within 250 ms of the first volume change and
    // is held until the interval ends.
    volume.requestID = Uuid::random();
    h.controller->handleProgramAudioRemoteCommand(volume, left);
    EXPECT_DOUBLE_EQ(h.state().programAudioVolume, 0.7) << "not yet: one change per 250 ms";
    h.mainActor->advance(ReceiverRequestCoalescer::kInterval);
    EXPECT_DOUBLE_EQ(h.state().programAudioVolume, 0.25) << "a new request with the same content";

    // Another member of the group resumes it.
    const DeviceID right = speakerID(2);
    h.controller->handleProgramAudioRemoteCommand(
        g.command(right, ProgramAudioPlaybackState::playing), right);
    EXPECT_FALSE(h.state().programAudioPaused);
    EXPECT_EQ(g.playbackStates(left, ProgramAudioPlaybackState::playing), 1u);
    h.mainActor->runUntilIdle();
    h.isolation->succeed();
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.state().programAudioStatus, kResumed);

    // Play while playing changes nothing.
    const std::size_t sent = h.sent.size();
    h.controller->handleProgramAudioRemoteCommand(
        g.command(right, ProgramAudioPlaybackState::playing), right);
    EXPECT_EQ(h.sent.size(), sent);
    EXPECT_EQ(h.state().programAudioStatus, kResumed);

    // The stop forgets the requests: the first one is heard again in the
    // next session (its session check aside).
    h.controller->stopProgramAudio();
    g.start();
    // Only the session is brought up to date; the request ID stays the one already used, so being
    // obeyed proves that the stop cleared the remembered IDs.
    auto again = pause;
    again.sessionID = *h.controller->programAudioSessionID();
    h.controller->handleProgramAudioRemoteCommand(again, left);
    EXPECT_TRUE(h.state().programAudioPaused);
    EXPECT_TRUE(h.cleanups.empty());
}

// One write of 1,000 alternating pauses and plays from one speaker used to
// pause and resume the whole group hundreds of times. A receiver's group-wide
// effects are spaced 250 ms apart with the latest kept: the group pauses once
// at the first, then plays once, the burst's last word.
TEST(ProgramAudioRemoteCommand, ABurstOfPausesAndPlaysReachesTheGroupAsTwoChanges) {
    Group g;
    ProgramAudioHarness& h = g.h;
    g.play();
    const DeviceID left = speakerID(1);
    const DeviceID right = speakerID(2);
    // No virtual time passes in the loop, so all 1,000 fall into one interval. The first, i = 0,
    // is a pause and acts; the last, i = 999, is a play and is the one kept.
    for (int i = 0; i < 1'000; ++i) {
        const auto state =
            i % 2 == 0 ? ProgramAudioPlaybackState::paused : ProgramAudioPlaybackState::playing;
        h.controller->handleProgramAudioRemoteCommand(g.command(left, state), left);
    }
    EXPECT_TRUE(h.state().programAudioPaused);
    // Counted at the speaker that sent nothing, since what matters is how often the whole group is
    // changed.
    EXPECT_EQ(g.playbackStates(right, ProgramAudioPlaybackState::paused), 1u);
    EXPECT_EQ(g.playbackStates(right, ProgramAudioPlaybackState::playing), 0u);

    h.mainActor->advance(ReceiverRequestCoalescer::kInterval - 1ms);
    EXPECT_TRUE(h.state().programAudioPaused) << "nothing before its 250 ms are over";
    h.mainActor->advance(1ms);
    EXPECT_FALSE(h.state().programAudioPaused);
    EXPECT_EQ(g.playbackStates(right, ProgramAudioPlaybackState::paused), 1u);
    EXPECT_EQ(g.playbackStates(right, ProgramAudioPlaybackState::playing), 1u);
    // A further second would bring out any of the 998 requests in between, had they been queued
    // instead of replaced.
    h.mainActor->advance(1s);
    EXPECT_EQ(g.playbackStates(right, ProgramAudioPlaybackState::paused), 1u);
    EXPECT_EQ(g.playbackStates(right, ProgramAudioPlaybackState::playing), 1u);
    EXPECT_TRUE(h.cleanups.empty());

    // The spacing is the sender's own: the other speaker pauses at once.
    h.controller->handleProgramAudioRemoteCommand(
        g.command(right, ProgramAudioPlaybackState::paused), right);
    EXPECT_TRUE(h.state().programAudioPaused);

    // A request still waiting goes with its sender, and with the sound.
    h.controller->handleProgramAudioRemoteCommand(
        g.command(right, ProgramAudioPlaybackState::playing), right);
    // The play just sent comes within 250 ms of the same speaker's pause, so it is still held when
    // the stop arrives and must be dropped with it.
    h.controller->stopProgramAudio();
    h.mainActor->advance(1s);
    EXPECT_FALSE(h.state().programAudioEnabled);
    // The one play control is from the earlier burst; the held request added none.
    EXPECT_EQ(g.playbackStates(left, ProgramAudioPlaybackState::playing), 1u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
