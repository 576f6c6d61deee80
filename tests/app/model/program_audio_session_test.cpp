/*
 * Takes a program audio controller through a session's life in a simulated harness: sender
 * channels, start and refusals, clock settling, capture, the watch over the isolated output,
 * volume and stop. Tests play the far side themselves. reportReady gives latency and readiness,
 * SpeakerClock answers probes, acknowledgeLast confirms a calibration and asks for the capture,
 * and synchronize chains them in that order. Delays pass when the main actor is advanced, and
 * callbacks from the fakes take effect when it runs, so results are read after one or the other.
 * Exact status texts are compared because they tell which branch ended a session.
 */
#include <gtest/gtest.h>

#include <asio/local/connect_pair.hpp>

#include "core/audio/mac_process_audio_isolation_error.hpp"
#include "tests/app/model/program_audio_harness.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using Probe = ProgramAudioControl::ClockProbe;
using Calibration = ProgramAudioControl::ClockCalibration;
using Start = ProgramAudioControl::Start;
using Update = ProgramAudioControl::Update;
using Stop = ProgramAudioControl::Stop;

const std::string kSynchronizing = "여러 기기의 재생 시각을 안전하게 맞추는 중입니다.";
const std::string kReadinessText =
    "기기의 오디오 출력 준비를 확인하지 못해 컴퓨터 소리를 시작하지 않았습니다. 화면 연결은 "
    "유지됩니다.";
const std::string kSettlingText =
    "기기 간 재생 시각을 확인하지 못해 컴퓨터 소리를 시작하지 않았습니다. 화면 연결은 유지됩니다.";

// A speaker's side of the clock exchange: answers every probe not answered
// yet, its clock 7 ms ahead of the host's, 1 ms to turn around.
struct SpeakerClock {
    // Index of the next probe to answer, kept between calls because controlsTo returns the old
    // probes too. It counts for one speaker and one harness; sharing it between two speakers would
    // skip probes of the second.
    std::size_t answered = 0;
    void answer(ProgramAudioHarness& h, const DeviceID& id) {
        const auto probes = h.controlsTo<Probe>(id);
        for (; answered < probes.size(); ++answered) {
            const auto& p = probes[answered].probe;
            ProgramAudioClockReply reply{p.sessionID,
                                         p.receiverID,
                                         p.audioSessionToken,
                                         p.clockGeneration,
                                         p.sequence,
                                         p.hostSentNanoseconds,
                                         p.hostSentNanoseconds + 7'000'000,
                                         p.hostSentNanoseconds + 8'000'000};
            // The arrival time is passed in and not read from the simulated clock, so an exchange
            // counts as taking 2 ms without advancing. Less the 1 ms turnaround, 1 ms is left for
            // the way there and back.
            h.controller->handleProgramAudioClockReply(reply, id,
                                                       p.hostSentNanoseconds + 2'000'000);
        }
    }
};

// Reports `ready` with a latency, as the dispatcher hands it on.
void reportReady(ProgramAudioHarness& h, const DeviceID& id, double latency = 12) {
    h.controller->recordReportedOutputLatency(id, latency);
    // Readiness is passed on only if the latencies fit a common start. When they do not, as with 0
    // and 1000 ms, the controller has already stopped the group and there is nothing left to mark.
    if (h.controller->applyReportedOutputLatency()) h.controller->markReceiverBufferReady(id);
}

// Acknowledges the last calibration sent, as the dispatcher does.
bool acknowledgeLast(ProgramAudioHarness& h, const DeviceID& id) {
    const auto calibrations = h.controlsTo<Calibration>(id);
    if (calibrations.empty()) return false;
    const auto& c = calibrations.back().calibration;
    try {
        h.controller->clockService()->acknowledgeCalibration(id, c.sessionID, c.clockGeneration,
                                                             c.calibrationID);
    } catch (const std::exception&) {
        return false;
    }
    // This asks for the capture but does not force it: true means the acknowledgement was taken,
    // while a missing latency can still hold the capture back, as TheGateNeedsEveryLatencyAndClock
    // shows.
    h.controller->startCaptureWhenSynchronized(c.sessionID);
    return true;
}

TEST(ProgramAudioChannels, SenderPathsByRoleAndLink) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "Speaker");
    h.addReadySpeaker(2, "Display", true);
    ASSERT_EQ(h.senders->made.size(), 2u);
    EXPECT_EQ(h.senders->made[0].copyDelay, std::optional<std::uint64_t>(40))
        << "a speaker-only receiver gets copies";
    EXPECT_EQ(h.senders->made[0].host, "fe80::1%eth0") << "the scope id stays";
    EXPECT_EQ(h.senders->made[0].port, 52001);
    EXPECT_FALSE(h.senders->made[1].copyDelay);
    EXPECT_TRUE(h.pending.at(speakerID(1)).audioTransportReady);
    EXPECT_TRUE(h.broadcaster->hasEndpoint(speakerID(1)));
    EXPECT_EQ(h.readyRoles, (std::vector<DeviceID>{speakerID(1), speakerID(2)}));
    EXPECT_EQ(h.state().programAudioStatus, "Display 컴퓨터 소리 수신 준비 완료");

    // A repeated announcement of a ready channel does nothing.
    h.controller->startProgramAudioSender(speakerID(1));
    EXPECT_EQ(h.senders->made.size(), 2u);

    // A refused send: the channel goes, the speaker-only one fails its role.
    h.broadcaster->onError(speakerID(1), std::error_code(ECONNREFUSED, std::system_category()));
    h.mainActor->runUntilIdle();
    EXPECT_FALSE(h.pending.at(speakerID(1)).audioTransportReady);
    EXPECT_FALSE(h.broadcaster->hasEndpoint(speakerID(1)));
    EXPECT_EQ(h.failedRoles, std::vector<DeviceID>{speakerID(1)});
    EXPECT_EQ(h.state().programAudioStatus, "Speaker 컴퓨터 소리 전송 통로가 중단됐습니다.");
}

TEST(ProgramAudioChannels, TunnelsUseTheAnnouncedPortAndStaleOnesAreClosed) {
    ProgramAudioHarness h;
    // addSpeaker is used in place of addReadySpeaker because a tunnel channel is not ready until
    // its set-up completes. The request waits in requests, and the test completes it later by
    // calling it with a socket.
    auto& record = h.addSpeaker(1, "Cable", false, LinkKind::usb);
    record.usbDevice = USBMuxDevice{};
    h.controller->startProgramAudioSender(speakerID(1));
    h.controller->startProgramAudioSender(speakerID(1));
    ASSERT_EQ(h.tunnels->requests.size(), 1u) << "a set-up in progress is not repeated";
    EXPECT_EQ(h.tunnels->ports[0], 52001);

    // A connected pair of local sockets serves as the opened tunnel. io is declared before the
    // sockets that use it, so it is destroyed after mine and theirs.
    asio::io_context io;
    auto pair = [&] {
        USBMuxTunnel a(io), b(io);
        asio::local::connect_pair(a, b);
        return std::make_pair(std::move(a), std::move(b));
    };
    // The receiver reconnected meanwhile (a new pairing session): the old
    // tunnel is closed when it opens.
    h.pending.at(speakerID(1)).pairing = std::shared_ptr<HostPairingSession>();
    h.pending.at(speakerID(1)).audioSessionToken = test::audioToken(0x55);
    // theirs stays in scope to the end of the test, so the far end does not hang up first and
    // cannot be the reason why no sender is made.
    auto [mine, theirs] = pair();
    h.tunnels->requests[0](std::move(mine));
    h.mainActor->runUntilIdle();
    EXPECT_TRUE(h.senders->made.empty());
    EXPECT_FALSE(h.pending.at(speakerID(1)).audioTransportReady);
}

TEST(ProgramAudioStart, OpensTheSessionOnceAndAnnouncesIt) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    h.addReadySpeaker(2, "B");
    h.controller->startProgramAudioGroup();
    ASSERT_TRUE(h.state().programAudioEnabled);
    EXPECT_EQ(h.state().programAudioStatus, kSynchronizing);
    EXPECT_FALSE(h.controller->isCaptureStarted());
    EXPECT_TRUE(h.controller->readyReceiverIDs().empty());
    EXPECT_EQ(h.controlsTo<Start>(speakerID(1)).size(), 1u);
    EXPECT_EQ(h.controlsTo<Start>(speakerID(2)).size(), 1u);
    const auto session = h.controller->programAudioSessionID();

    h.controller->setStatusText("x");
    h.controller->startProgramAudioGroup();
    EXPECT_EQ(h.controller->programAudioSessionID(), session);
    EXPECT_EQ(h.state().programAudioStatus, "x") << "a second start changes nothing";
}

TEST(ProgramAudioStart, RefusalsLeaveMacSoundOff) {
    {
        // The computer and two speakers need a known left and right, and the pair was not
        // confirmed. The refusal comes before the session is announced, hence no control at all is
        // sent.
        ProgramAudioHarness h;
        h.addReadySpeaker(1, "A");
        h.addReadySpeaker(2, "B");
        h.controller->setIncludesMacLocalSpeaker(true);
        h.controller->startProgramAudioGroup();
        EXPECT_FALSE(h.state().programAudioEnabled);
        EXPECT_EQ(h.state().programAudioStatus,
                  "컴퓨터 포함 서라운드는 먼저 연결된 기기의 좌·우 위치를 확인해야 합니다.");
        EXPECT_TRUE(h.sent.empty());
    }
    {
        // Latencies of 0 and 1000 ms cannot share one start time.
        ProgramAudioHarness h;
        h.addReadySpeaker(1, "A");
        h.addReadySpeaker(2, "B");
        // Here the group does start, since latencies are unknown until the speakers report. Both
        // are recorded before the one call that applies them, which finds them too far apart,
        // returns false and stops the running group.
        h.controller->startProgramAudioGroup();
        h.controller->recordReportedOutputLatency(speakerID(1), 0);
        h.controller->recordReportedOutputLatency(speakerID(2), 1000);
        EXPECT_FALSE(h.controller->applyReportedOutputLatency());
        EXPECT_FALSE(h.state().programAudioEnabled);
        EXPECT_EQ(
            h.state().programAudioStatus,
            "기기 출력 지연을 안전한 공통 시작 시각에 반영하지 못해 컴퓨터 소리를 중지했습니다.");
    }
}

// The user asked for sound while a room measurement ran: the wish outlives a
// stop and is kept until the measurement ends, when the start runs once;
// switching the sound off drops it.
TEST(ProgramAudioStart, AStartHeldForARoomMeasurementRunsOnceItEnds) {
    const std::string blocker = "룸 음향 측정이 끝난 뒤 켜세요.";
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    h.addReadySpeaker(2, "B");
    // The blocker refuses the start and supplies the status; roomMeasuring marks the refusal as
    // one that will pass, so that the request is remembered.
    h.calibrationBlocker = blocker;
    h.roomMeasuring = true;
    h.controller->startProgramAudioGroup();
    EXPECT_FALSE(h.state().programAudioEnabled);
    EXPECT_EQ(h.state().programAudioStatus, blocker);
    EXPECT_TRUE(h.controller->isStartHeldForRoomMeasurement());
    EXPECT_TRUE(h.sent.empty());
    h.controller->stopProgramAudio("x");
    EXPECT_TRUE(h.controller->isStartHeldForRoomMeasurement()) << "a stop keeps the wish";

    // Cleared before the resume, which has to get through a start: with the blocker still there it
    // would be refused again.
    h.calibrationBlocker.reset();
    h.roomMeasuring = false;
    h.controller->resumeStartHeldForRoomMeasurement();
    EXPECT_FALSE(h.controller->isStartHeldForRoomMeasurement());
    ASSERT_TRUE(h.state().programAudioEnabled);
    EXPECT_EQ(h.state().programAudioStatus, kSynchronizing);
    EXPECT_EQ(h.controlsTo<Start>(speakerID(1)).size(), 1u);
    const auto session = h.controller->programAudioSessionID();
    h.controller->resumeStartHeldForRoomMeasurement();
    EXPECT_EQ(h.controller->programAudioSessionID(), session) << "nothing was held any more";
    EXPECT_EQ(h.controlsTo<Start>(speakerID(1)).size(), 1u);

    // The running group has to end first. A start on an open session changes nothing, so the
    // request below would not be held and the rest of the test would have nothing to drop.
    h.controller->switchProgramAudioOff();
    h.calibrationBlocker = blocker;
    h.roomMeasuring = true;
    h.controller->startProgramAudioGroup();
    ASSERT_TRUE(h.controller->isStartHeldForRoomMeasurement());
    h.controller->switchProgramAudioOff();
    EXPECT_FALSE(h.controller->isStartHeldForRoomMeasurement());
    h.calibrationBlocker.reset();
    h.roomMeasuring = false;
    h.controller->resumeStartHeldForRoomMeasurement();
    EXPECT_FALSE(h.state().programAudioEnabled) << "the switch dropped the held start";
}

TEST(ProgramAudioClockBinding, ReadinessMustArriveWithinTwoSeconds) {
    // The deadline is approached from both sides. The first row reports at 1880 ms and is in time;
    // the second lets the clock reach 2000 ms and reports afterwards, when the group has already
    // stopped, and the late report must not bring it back.
    for (const auto& [readyAfter, proceeds] : {std::pair{1900ms, true}, std::pair{2000ms, false}}) {
        ProgramAudioHarness h;
        h.addReadySpeaker(1, "A");
        h.controller->startProgramAudioGroup();
        h.mainActor->advance(readyAfter - 20ms);
        if (proceeds) reportReady(h, speakerID(1));
        h.mainActor->advance(20ms);
        if (!proceeds) reportReady(h, speakerID(1));
        h.mainActor->runUntilIdle();
        EXPECT_EQ(h.state().programAudioEnabled, proceeds) << readyAfter.count();
        if (!proceeds) {
            EXPECT_EQ(h.state().programAudioStatus, kReadinessText);
        }
    }
}

TEST(ProgramAudioClockBinding, ThreeSettlingRoundsThenTheText) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    h.controller->startProgramAudioGroup();
    reportReady(h, speakerID(1));
    // The first probe leaves within 20 ms of readiness; five more steps of 40 ms make the 200 ms
    // below and bring the count to six.
    h.mainActor->advance(20ms);
    // Nobody answers: each round sends six probes 40 ms apart, then waits 2 s.
    h.mainActor->advance(200ms);
    EXPECT_EQ(h.controlsTo<Probe>(speakerID(1)).size(), 6u);
    // 2240 ms is six steps of 40 ms plus the 2000 ms wait, so an advance of that length covers one
    // whole round. Counted from the start, the group still runs at 4700 ms and is given up by 6940
    // ms, when the third wait has run out.
    h.mainActor->advance(2240ms);
    EXPECT_EQ(h.controlsTo<Probe>(speakerID(1)).size(), 12u);
    h.mainActor->advance(2240ms);
    EXPECT_TRUE(h.state().programAudioEnabled);
    h.mainActor->advance(2240ms);
    EXPECT_EQ(h.controlsTo<Probe>(speakerID(1)).size(), 18u);
    EXPECT_FALSE(h.state().programAudioEnabled);
    EXPECT_EQ(h.state().programAudioStatus, kSettlingText);
    EXPECT_EQ(h.mainActor->pendingTaskCount(), 0u) << "no task is left";
}

TEST(ProgramAudioClockBinding, RepliesLeadToOneCalibrationThenCaptureAndSteadyRounds) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    h.controller->startProgramAudioGroup();
    reportReady(h, speakerID(1));
    SpeakerClock speaker;
    for (int i = 0; i < 6; ++i) {
        h.mainActor->advance(i == 0 ? 20ms : 40ms);
        speaker.answer(h, speakerID(1));
    }
    // Six answers are in, yet nothing is sent at once: a calibration follows a quiet spell after
    // the last fitted reply. One calibration and not six is the point of the wait.
    EXPECT_TRUE(h.controlsTo<Calibration>(speakerID(1)).empty());
    h.mainActor->advance(100ms);
    ASSERT_EQ(h.controlsTo<Calibration>(speakerID(1)).size(), 1u)
        << "each fitted reply re-arms the publish";
    ASSERT_TRUE(acknowledgeLast(h, speakerID(1)));
    // The controller marks the capture as started as soon as the gate opens. The isolation is
    // asked from the queue, so begins is checked after the main actor has run.
    EXPECT_TRUE(h.controller->isCaptureStarted());
    EXPECT_EQ(h.state().programAudioStatus, "공통 재생 시각 확인 완료 · 컴퓨터 소리 캡처 시작 중");
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.isolation->begins, 1);
    h.isolation->succeed();
    h.mainActor->runUntilIdle();
    EXPECT_TRUE(h.state().isMacOriginalOutputSilenced);
    EXPECT_EQ(h.state().programAudioStatus,
              "컴퓨터 음악·영상 소리 전송 중 · 수신기 1대 · 시각 동기화");

    // A second synchronized status starts no second capture.
    acknowledgeLast(h, speakerID(1));
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.isolation->begins, 1);

    // While capturing, a round of six every 10.24 s.
    const std::size_t before = h.controlsTo<Probe>(speakerID(1)).size();
    // 13 s is long enough for one steady round and too short for a second; the further 10.24 s
    // brings in exactly one more. Six probes take 5 × 40 = 200 ms, well inside the margin.
    h.mainActor->advance(13s);
    EXPECT_EQ(h.controlsTo<Probe>(speakerID(1)).size(), before + 6);
    h.mainActor->advance(10240ms);
    EXPECT_EQ(h.controlsTo<Probe>(speakerID(1)).size(), before + 12);
}

TEST(ProgramAudioClockBinding, ReuseIsAllOrNoneAndAnAdoptionRefusalFallsBackToProbing) {
    struct Case {
        const char* what;
        bool secondSynchronized;
        bool aged;  // the first speaker's device clock is some 45 s old
        // Probes of the group go unanswered in this test, so a calibration 20 ms after the reports
        // can come from nothing but a reused device clock. False means that the group has gone
        // back to probing.
        bool expectEarlyCalibrations;
    };
    const Case cases[] = {
        {"both reusable", true, false, true},
        {"one without a device clock", false, false, false},
        {"refused at adoption", true, true, false},
    };
    for (const auto& c : cases) {
        ProgramAudioHarness h;
        h.addReadySpeaker(1, "A");
        h.addReadySpeaker(2, "B");
        h.deviceClock = std::make_unique<ClockSynchronizationService>(
            ClockSynchronizationConfiguration::deviceClock());
        // Each device clock is bound in its device session and synchronized
        // by a round of exchanges.
        for (std::uint8_t n = 1; n <= 2; ++n) {
            // Speaker 2 is left without a device clock in this row, and the group must then probe
            // speaker 1 as well, though its own clock is synchronized: one missing clock rules out
            // reuse for both.
            if (n == 2 && !c.secondSynchronized) continue;
            const DeviceID id = speakerID(n);
            const Uuid session = h.pending.at(id).connectionState.request().id;
            auto& clock = *h.deviceClock;
            clock.beginSession(id, session, ClockSynchronizationTrigger::initialConnection,
                               h.mainActor->now());
            std::optional<ClockSynchronizationUpdate> update;
            for (int i = 0; i < 8; ++i) {
                // Eight exchanges are laid into the past, from 360 ms ago (i = 0) to 80 ms ago (i
                // = 7), 40 ms apart, so no time has to pass. The subtraction is unsigned and needs
                // now() to be at least 360 ms.
                const std::uint64_t sent = h.mainActor->now() - (9 - i) * 40'000'000ull;
                auto ticket = clock.issueProbe(id, session, sent);
                update = clock.recordReply(id, session, ticket.generation, ticket.sequence, sent,
                                           sent + 7'000'000, sent + 7'500'000, sent + 1'000'000);
            }
            ASSERT_TRUE(update) << c.what;
            clock.acknowledgeCalibration(id, session, update->generation, update->calibrationID);
        }
        if (c.aged) {
            // The reuse check hands the estimate over decayed to now and
            // adoption decays it once more from its measurement: at this age
            // the first passes the 0.15 floor and the second does not.
            const DeviceID id = speakerID(1);
            const Uuid session = h.pending.at(id).connectionState.request().id;
            while (true) {
                // The loop ages the clock in 100 ms steps, looking 100 ms ahead, until the
                // confidence drops below 0.36. That still clears the 0.15 floor once, but if a
                // fresh confidence is near 1, the second decay gives about 0.36 × 0.36 = 0.13,
                // below the floor. Small steps keep it from falling past both at once.
                auto update = h.deviceClock->synchronizedUpdate(
                    id, session, h.mainActor->now() + 100'000'000, 0.15);
                if (!update || update->estimate.confidence < 0.36) break;
                h.mainActor->advance(100ms);
            }
        }
        h.controller->startProgramAudioGroup();
        ASSERT_TRUE(h.state().programAudioEnabled) << c.what;
        reportReady(h, speakerID(1));
        reportReady(h, speakerID(2));
        h.mainActor->advance(20ms);
        const bool early = !h.controlsTo<Calibration>(speakerID(1)).empty() &&
                           !h.controlsTo<Calibration>(speakerID(2)).empty();
        EXPECT_EQ(early, c.expectEarlyCalibrations) << c.what;
        EXPECT_TRUE(h.state().programAudioEnabled) << c.what << ": never the initialisation text";
    }
}

TEST(ProgramAudioClockReplies, ChecksInOrder) {
    struct Case {
        const char* what;
        // An edit spoils one field of an otherwise correct reply, so the outcome can be laid to
        // that field.
        std::function<void(ProgramAudioClockReply&)> edit;
        // Text of the cleanup the reply causes, or empty when the reply is dropped in silence.
        // Cleanups are for a malformed reply and for one naming another receiver than its sender;
        // replies that merely do not match the current token, session or probe are ignored.
        std::optional<std::string> cleanup;
    };
    const Case cases[] = {
        {"invalid", [](auto& r) { r.sequence = 0; },
         "올바르지 않은 오디오 시계 응답을 차단했습니다."},
        {"names another receiver", [](auto& r) { r.receiverID = speakerID(2); },
         "다른 기기의 오디오 시계 응답을 차단했습니다."},
        {"another token", [](auto& r) { r.audioSessionToken = test::audioToken(0x66); },
         std::nullopt},
        {"another session", [](auto& r) { r.sessionID = Uuid::random(); }, std::nullopt},
        {"unknown sequence", [](auto& r) { r.sequence = 99; }, std::nullopt},
        {"changed send time", [](auto& r) { r.hostSentNanoseconds += 1; }, std::nullopt},
    };
    for (const auto& c : cases) {
        ProgramAudioHarness h;
        h.addReadySpeaker(1, "A");
        h.addReadySpeaker(2, "B");
        h.controller->startProgramAudioGroup();
        reportReady(h, speakerID(1));
        reportReady(h, speakerID(2));
        h.mainActor->advance(20ms);
        const auto p = h.controlsTo<Probe>(speakerID(1)).at(0).probe;
        ProgramAudioClockReply reply{p.sessionID,
                                     p.receiverID,
                                     p.audioSessionToken,
                                     p.clockGeneration,
                                     p.sequence,
                                     p.hostSentNanoseconds,
                                     p.hostSentNanoseconds + 5,
                                     p.hostSentNanoseconds + 6};
        c.edit(reply);
        h.controller->handleProgramAudioClockReply(reply, speakerID(1), h.mainActor->now());
        if (c.cleanup) {
            ASSERT_EQ(h.cleanups.size(), 1u) << c.what;
            EXPECT_EQ(h.cleanups[0].second, *c.cleanup) << c.what;
        } else {
            EXPECT_TRUE(h.cleanups.empty()) << c.what;
        }
        EXPECT_TRUE(h.state().programAudioEnabled) << c.what;
    }
}

// Brings one speaker to the point where its capture starts.
void synchronize(ProgramAudioHarness& h) {
    h.addReadySpeaker(1, "A");
    h.controller->startProgramAudioGroup();
    reportReady(h, speakerID(1));
    SpeakerClock speaker;
    for (int i = 0; i < 6; ++i) {
        h.mainActor->advance(i == 0 ? 20ms : 40ms);
        speaker.answer(h, speakerID(1));
    }
    h.mainActor->advance(100ms);
    ASSERT_TRUE(acknowledgeLast(h, speakerID(1)));
    // Leaves the isolation asked for but undecided. Callers choose what comes next, such as
    // succeed() or fail(), and run the main actor again to have it take effect.
    h.mainActor->runUntilIdle();
}

TEST(ProgramAudioCapture, TheGateNeedsEveryLatencyAndClock) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    h.controller->startProgramAudioGroup();
    // Readiness is marked without a latency, bypassing reportReady. Probing and calibration go
    // ahead all the same, which leaves the latency as the one thing missing at the gate.
    h.controller->markReceiverBufferReady(speakerID(1));
    SpeakerClock speaker;
    for (int i = 0; i < 6; ++i) {
        h.mainActor->advance(i == 0 ? 20ms : 40ms);
        speaker.answer(h, speakerID(1));
    }
    h.mainActor->advance(100ms);
    ASSERT_TRUE(acknowledgeLast(h, speakerID(1)));
    EXPECT_FALSE(h.controller->isCaptureStarted()) << "no latency reported yet";
    h.controller->recordReportedOutputLatency(speakerID(1), 12);
    h.controller->startCaptureWhenSynchronized(*h.controller->programAudioSessionID());
    EXPECT_TRUE(h.controller->isCaptureStarted());
}

// A failure the status line names is said in Korean: an output that goes
// away while the group starts reads as what it is, not as an identifier.
TEST(ProgramAudioStart, AStartFailureNamesTheFailureInKorean) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    // With one speaker beside the computer the start gets past the left and right check that stops
    // two unconfirmed speakers, and so reaches the output lookup tested here.
    h.controller->setIncludesMacLocalSpeaker(true);
    // The availability check and the configurations' timing still find the
    // output; the computer's own channel no longer does.
    h.routeReadsLeft = 2;
    h.controller->startProgramAudioGroup();
    EXPECT_FALSE(h.state().programAudioEnabled);
    EXPECT_EQ(h.state().programAudioStatus,
              "오디오 그룹 시작 실패: 컴퓨터 기본 오디오 출력을 찾지 못했습니다.");
}

TEST(ProgramAudioCapture, TheApprovalHintShowsOnlyForASlowTap) {
    ProgramAudioHarness h;
    synchronize(h);
    // The limit is 1500 ms and is met exactly: 1499 ms shows nothing, 1 ms more shows the hint.
    // Running the queue at the end of synchronize used up none of it, so the count starts with the
    // capture.
    h.mainActor->advance(1499ms);
    EXPECT_FALSE(h.state().isAwaitingSystemAudioCaptureAuthorization);
    h.mainActor->advance(1ms);
    EXPECT_TRUE(h.state().isAwaitingSystemAudioCaptureAuthorization);
    // No approval to wait for and no settings pane to name: only that it is
    // slow, and the sound server to look at.
    EXPECT_EQ(h.state().programAudioStatus,
              "컴퓨터 소리 캡처를 시작하는 데 평소보다 오래 걸리고 있습니다. PulseAudio 또는 "
              "PipeWire가 실행 중인지 확인하세요. 연결은 유지됩니다.");
    h.isolation->succeed();
    h.mainActor->runUntilIdle();
    EXPECT_FALSE(h.state().isAwaitingSystemAudioCaptureAuthorization);
    EXPECT_TRUE(h.state().isMacOriginalOutputSilenced);
}

TEST(ProgramAudioCapture, AStopWhileTheTapStartsLeavesNothingIsolated) {
    ProgramAudioHarness h;
    synchronize(h);
    // The stop comes while the start is still out, and its success arrives afterwards. The
    // controller has to undo the isolation then, or the computer would stay mute with no group
    // playing.
    h.controller->stopProgramAudio();
    h.isolation->succeed();
    h.mainActor->runUntilIdle();
    EXPECT_FALSE(h.isolation->active) << "the late tap is undone";
    EXPECT_FALSE(h.state().isMacOriginalOutputSilenced);
    EXPECT_FALSE(h.state().programAudioEnabled);
}

// Each failure of the start picks its text by its case; a person reads the
// case's own text, never a library's words.
TEST(ProgramAudioCapture, FailuresStopWithTheirTexts) {
    using Iso = MacProcessAudioIsolationErrorCase;
    const std::string kIsolation =
        "컴퓨터 원본 스피커를 안전하게 격리하지 못해 원격 소리를 시작하지 않았습니다. ";
    struct Case {
        const char* what;
        Failure failure;
        std::string status;
        // Whether the failure is expected to open a privacy pane: the isolation errors do; the
        // computer's own channel, a missing output, a foreign exception and a cancelled start do
        // not.
        bool opensPrivacy;
    };
    // The code -5 goes into the text in brackets because the error carries it; the first row has
    // none and shows no bracket. The exception's word "boom" must not appear, just the general
    // text for an internal error.
    const Case cases[] = {
        {"unverified isolation", isolationFailure(Iso::tapVerificationFailed),
         kIsolation + "컴퓨터 원본 오디오가 본체 스피커에서 차단되었는지 확인하지 못했습니다.",
         true},
        {"tap with the server's status", isolationFailure(Iso::tapCreationFailed, -5),
         kIsolation + "컴퓨터 원본 오디오 격리 통로를 만들지 못했습니다. (사운드 서버 -5)", true},
        {"computer's own channel",
         Failure::of(MacLocalSurroundPlaybackErrorCase::audioEngineUnavailable),
         kIsolation + "컴퓨터 로컬 스피커 재생 엔진을 시작하지 못했습니다.", false},
        {"no default output",
         Failure::of(MacLocalSurroundFeasibilityErrorCase::defaultOutputUnavailable),
         "컴퓨터 소리 캡처 실패: 컴퓨터 기본 오디오 출력을 찾지 못했습니다.", false},
        {"a library's exception", Failure::ofException(std::runtime_error("boom")),
         "컴퓨터 소리 캡처 실패: 예상하지 못한 내부 오류가 발생했습니다.", false},
        {"overtaken by a stop", startCancelledFailure(),
         "컴퓨터 소리 캡처 실패: 예상하지 못한 내부 오류가 발생했습니다.", false},
    };
    for (const auto& c : cases) {
        ProgramAudioHarness h;
        synchronize(h);
        h.isolation->fail(c.failure);
        h.mainActor->runUntilIdle();
        EXPECT_FALSE(h.state().programAudioEnabled) << c.what;
        EXPECT_EQ(h.state().programAudioStatus, c.status) << c.what;
        EXPECT_EQ(h.privacyPanes.size(), c.opensPrivacy ? 1u : 0u) << c.what;
    }
}

// A running capture that loses its isolation or its sound stops with the
// failure's own text.
TEST(ProgramAudioCapture, ALostCaptureStopsWithTheFailuresText) {
    struct Case {
        Failure failure;
        std::string status;
    };
    const Case cases[] = {
        {isolationFailure(MacProcessAudioIsolationErrorCase::unsupportedCaptureFormat),
         "컴퓨터 소리 캡처가 중단됨: 컴퓨터 원본 소리를 48 kHz 스테레오로 읽을 수 없습니다."},
        {Failure::ofException(std::runtime_error("pa_stream_connect_record failed")),
         "컴퓨터 소리 캡처가 중단됨: 예상하지 못한 내부 오류가 발생했습니다."},
    };
    for (const auto& c : cases) {
        ProgramAudioHarness h;
        synchronize(h);
        h.isolation->succeed();
        h.mainActor->runUntilIdle();
        ASSERT_TRUE(h.state().programAudioEnabled);
        h.isolation->onError(c.failure);
        h.mainActor->runUntilIdle();
        EXPECT_FALSE(h.state().programAudioEnabled);
        EXPECT_EQ(h.state().programAudioStatus, c.status);
    }
}

TEST(ProgramAudioIsolation, ARouteChangeIsSeenWithinAQuarterSecondAndRestoresAfterTheFade) {
    ProgramAudioHarness h;
    synchronize(h);
    h.isolation->succeed();
    h.mainActor->runUntilIdle();
    h.mainActor->advance(600ms);
    ASSERT_TRUE(h.state().programAudioEnabled);
    h.isolation->holds = false;
    // At most 25 steps of 10 ms, the quarter second. The loop ends with the step that sees the
    // change, so the fade below is timed to within 10 ms.
    for (int step = 0; step < 25 && h.state().programAudioEnabled; ++step) {
        h.mainActor->advance(10ms);
    }
    EXPECT_FALSE(h.state().programAudioEnabled);
    EXPECT_EQ(h.state().programAudioStatus,
              "컴퓨터 오디오 출력 경로 또는 음소거 상태가 바뀌어 이중 출력을 막기 위해 원격 소리를 "
              "중지했습니다.");
    EXPECT_TRUE(h.state().isMacOriginalOutputSilenced) << "the local channel fades first";
    // The fade takes 80 ms: at 70 ms the isolation still holds, 10 ms later it is gone. Lifted
    // earlier, the computer's original sound would come in over the fading channel.
    h.mainActor->advance(70ms);
    EXPECT_TRUE(h.isolation->active);
    h.mainActor->advance(10ms);
    EXPECT_FALSE(h.isolation->active);
    EXPECT_FALSE(h.state().isMacOriginalOutputSilenced);
}

TEST(ProgramAudioIsolation, AStreamMovedAwayBeforeTheNextCheckIsNoBreach) {
    // A program that starts playing lands on the computer's output first and
    // is moved away by the isolation: one check may see it there.
    ProgramAudioHarness h;
    synchronize(h);
    h.isolation->succeed();
    h.mainActor->runUntilIdle();
    h.mainActor->advance(600ms);
    ASSERT_TRUE(h.state().programAudioEnabled);
    // One failed check followed by three good ones, three times over. Three failures in all must
    // not stop the group, so good checks in between have to clear the suspicion and not let it add
    // up.
    for (int glimpse = 0; glimpse < 3; ++glimpse) {
        h.isolation->holds = false;
        h.mainActor->advance(ProgramAudioController::kIsolationCheck);
        h.isolation->holds = true;
        h.mainActor->advance(ProgramAudioController::kIsolationCheck * 3);
    }
    EXPECT_TRUE(h.state().programAudioEnabled);
    EXPECT_TRUE(h.isolation->active);
}

TEST(ProgramAudioStop, ResetsTheSessionAndTellsTheReceivers) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    h.addReadySpeaker(2, "B");
    // The three values tell what a stop keeps: the first, 0.5, survives, while both flags are
    // expected to be false again afterwards.
    h.publisher.publish([](HostPublishedState& s) {
        s.programAudioChannelControls[speakerID(1)] = {0.5, true, true};
    });
    h.controller->startProgramAudioGroup();
    // The receiver vanishes with the session still open, so the stop has to find out who is still
    // there and pass over this one.
    h.pending.erase(speakerID(2));
    h.controller->stopProgramAudio("그만");
    EXPECT_EQ(h.controlsTo<Stop>(speakerID(1)).size(), 1u);
    EXPECT_TRUE(h.controlsTo<Stop>(speakerID(2)).empty()) << "a gone receiver is not told";
    EXPECT_FALSE(h.state().programAudioEnabled);
    EXPECT_FALSE(h.controller->programAudioSessionID());
    EXPECT_EQ(h.state().programAudioChannelControls.at(speakerID(1)),
              (ProgramAudioChannelControl{0.5, false, false}));
    EXPECT_EQ(h.state().programAudioStatus, "그만");
    h.controller->stopProgramAudio();
    EXPECT_EQ(h.controlsTo<Stop>(speakerID(1)).size(), 1u) << "a second stop sends nothing";
    EXPECT_EQ(h.state().programAudioStatus, "그만");
    EXPECT_TRUE(h.broadcaster->hasEndpoint(speakerID(1))) << "channels stay open";
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.mainActor->pendingTaskCount(), 0u);
}

TEST(ProgramAudioVolume, ABurstOfChangesSendsOneUpdate) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    h.controller->startProgramAudioGroup();
    // The changes fall at 0, 10 and 20 ms. At 30 ms nothing has gone out, and by 50 ms a single
    // update carries the last value, 0.4; the first two are not sent.
    for (double v : {0.2, 0.3, 0.4}) {
        h.publisher.publish([v](HostPublishedState& s) { s.programAudioVolume = v; });
        h.controller->groupVolumeChanged();
        h.mainActor->advance(10ms);
    }
    EXPECT_TRUE(h.controlsTo<Update>(speakerID(1)).empty());
    h.mainActor->advance(20ms);
    const auto updates = h.controlsTo<Update>(speakerID(1));
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_DOUBLE_EQ(updates[0].configuration.volume, 0.4);
}

TEST(ProgramAudioCallbacks, DropsAndFailureTexts) {
    ProgramAudioHarness h;
    h.addReadySpeaker(1, "A");
    h.controller->startProgramAudioGroup();
    const std::string slow =
        "네트워크가 느려 오디오 지연 누적을 막기 위해 일부를 자동 생략했습니다.";
    // The notice is expected at drops 100 and 200. Setting the marker "x" at 100 makes the check
    // after the loop prove that it was written anew.
    for (int i = 1; i <= 200; ++i) {
        h.broadcaster->onPacketDropped(speakerID(1));
        h.mainActor->runUntilIdle();
        if (i == 99) {
            EXPECT_NE(h.state().programAudioStatus, slow);
        }
        if (i == 100) {
            EXPECT_EQ(h.state().programAudioStatus, slow);
            h.controller->setStatusText("x");
        }
    }
    EXPECT_EQ(h.state().programAudioStatus, slow) << "again at 200";
    // A drop for a device outside the group is not counted, or the total below would be 201.
    h.broadcaster->onPacketDropped(speakerID(9));
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.controller->packetDropCount(), 200);

    struct Case {
        std::optional<ProgramAudioFailure> failure;
        const char* text;
    };
    const Case cases[] = {
        {ProgramAudioFailure::busy, "A에서 스피커 시험 또는 다른 오디오가 사용 중입니다."},
        {ProgramAudioFailure::unsupportedPlatform,
         "A은 컴퓨터 시스템 소리 출력을 지원하지 않습니다."},
        {std::nullopt, "A에서 컴퓨터 소리 재생을 시작하지 못했습니다."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h.controller->programAudioFailureText(c.failure, speakerID(1)), c.text);
    }
    EXPECT_FALSE(h.controller->observeStatusFailure(ProgramAudioFailure::busy, speakerID(1)));
    EXPECT_EQ(h.state().statusMessage, "A에서 스피커 시험 또는 다른 오디오가 사용 중입니다.");

    // A capture error after the switch went off changes nothing.
    h.controller->stopProgramAudio("off");
    h.isolation->onError(Failure::ofException(std::runtime_error("late")));
    h.mainActor->runUntilIdle();
    EXPECT_EQ(h.state().programAudioStatus, "off");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
