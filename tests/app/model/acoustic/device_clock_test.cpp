/*
 * Runs the device clock exchange on manual time: probes go out in rounds, replies feed an
 * estimate, a calibration follows, and its acknowledgement makes the clock usable. The rig's
 * receiver double answers on its own modelled clock unless a test switches that off and feeds
 * replies or acknowledgements by hand. Tests read the results from the rig's log of sent messages,
 * its list of cleanups and the published diagnostics. Nothing happens until the main actor is
 * advanced, so the exact steps of time are part of what is tested. The last test uses the same
 * manual time for the flow timeout slots.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/app/model/acoustic/acoustic_flows_rig.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using Probe = DeviceClockControl::Probe;
using Calibration = DeviceClockControl::Calibration;
using Stop = DeviceClockControl::Stop;

constexpr std::uint64_t kMs = 1'000'000;

// Takes the send time stamped inside the probe, not the rig's log time. The subtraction is
// unsigned, so `start` must be read before the clock is started or the offsets wrap.
std::vector<std::uint64_t> probeOffsets(const AcousticFlowsRig& rig, const DeviceID& id,
                                        std::uint64_t start) {
    std::vector<std::uint64_t> offsets;
    for (const auto& probe : rig.clockCommandsTo<Probe>(id)) {
        offsets.push_back(probe.probe.hostSentNanoseconds - start);
    }
    return offsets;
}

// Six probes 40 ms apart fill 240 ms, because the sixth is followed by its own 40 ms wait. The
// ten-second pause starts after that, which puts the seventh probe at 240 + 10,000 = 10,240 ms.
TEST(DeviceClockCadence, FirstRoundSendsSixProbesThenPausesTenSeconds) {
    AcousticFlowsRig rig;
    const std::uint64_t start = rig.mainActor->now();
    const DeviceID id = rig.admit(1, "iPad").peer.id;
    rig.mainActor->advance(10'239ms);
    EXPECT_EQ(probeOffsets(rig, id, start),
              (std::vector<std::uint64_t>{0, 40 * kMs, 80 * kMs, 120 * kMs, 160 * kMs, 200 * kMs}));
    // The previous step stopped 1 ms short of the second round, so this single millisecond pins
    // its start exactly.
    rig.mainActor->advance(1ms);
    const auto offsets = probeOffsets(rig, id, start);
    ASSERT_EQ(offsets.size(), 7u);
    EXPECT_EQ(offsets.back(), 10'240 * kMs);
}

// Replies arrive 2.2 ms after their probe. The estimator needs four
// exchanges spanning 100 ms; the round's last update goes out 100 ms after
// the reply that made it, once.
TEST(DeviceClockCadence, CalibrationFollowsTheLastUpdateOfTheRoundByOneHundredMilliseconds) {
    struct Case {
        std::uint64_t answeredProbes;
        std::optional<std::uint64_t> calibrationAt;  // after the start
    };
    // Probe n leaves at (n - 1) * 40 ms. Three replies are too few and span just 80 ms. The fourth
    // completes the estimate at 122.2 ms, so the calibration leaves at 222.2 ms. With six replies,
    // updates come at 122.2, 162.2 and 202.2 ms; each arrives before the previous one's 100 ms are
    // over, so one calibration leaves, at 302.2 ms.
    const Case cases[] = {
        {3, std::nullopt},
        {4, 120 * kMs + 2'200'000 + 100 * kMs},
        {6, 200 * kMs + 2'200'000 + 100 * kMs},
    };
    for (const auto& c : cases) {
        AcousticFlowsRig rig;
        const std::uint64_t start = rig.mainActor->now();
        const DeviceID id = acousticDevice(1);
        rig.addReceiver(1, "iPad");
        // addReceiver does not start the clock, so the double can be silenced before the first
        // probe leaves. Otherwise its replies would mix with the ones given by hand.
        rig.receivers[id].answersProbes = false;
        rig.flows->startDeviceClock(id, rig.sessionOf(1));
        // Sends the first probe while host time still stands at `start`; the expected offsets
        // count from there.
        rig.mainActor->runUntilIdle();
        // Answer the first probes by hand, each 2.2 ms after it went out.
        for (std::uint64_t sent = 1; sent <= 6; ++sent) {
            const auto probes = rig.clockCommandsTo<Probe>(id);
            ASSERT_EQ(probes.size(), sent);
            const auto& p = probes.back().probe;
            rig.mainActor->advance(2'200us);
            if (sent <= c.answeredProbes) {
                // The receive time is 41 ms after the send time: 40 ms of clock offset plus 1 ms
                // of travel. With 0.2 ms of processing and 1 ms back, the reply is due at 2.2 ms,
                // the time already advanced.
                rig.flows->handleDeviceClockReply(
                    DeviceClockReply{p.sessionID, p.receiverID, p.generation, p.sequence,
                                     p.hostSentNanoseconds, p.hostSentNanoseconds + 41 * kMs,
                                     p.hostSentNanoseconds + 41 * kMs + 200'000},
                    id, rig.mainActor->now());
            }
            // Completes the 40 ms step (2.2 + 37.8), so the next pass finds exactly one more
            // probe.
            rig.mainActor->advance(37'800us);
        }
        // Long enough for the latest calibration at 302.2 ms, and far short of the second round at
        // 10.24 s, which would add probes and perhaps another calibration.
        rig.mainActor->advance(1s);
        const auto times = rig.clockCommandTimes<Calibration>(id);
        if (!c.calibrationAt) {
            EXPECT_TRUE(times.empty()) << c.answeredProbes;
            continue;
        }
        ASSERT_EQ(times.size(), 1u) << c.answeredProbes;
        EXPECT_EQ(times.front() - start, *c.calibrationAt) << c.answeredProbes;
    }
}

TEST(DeviceClockCadence, AcknowledgedCalibrationMakesTheClockUsableAndConverges) {
    AcousticFlowsRig rig;
    const DeviceID id = acousticDevice(1);
    rig.addReceiver(1, "iPad");
    // A clock behind the host and running 50 ppm fast, set before the start so that the first
    // reply already uses it.
    rig.receivers[id].clock.offsetNanoseconds = -40'000'000;
    rig.receivers[id].clock.driftPartsPerMillion = 50;
    rig.flows->startDeviceClock(id, rig.sessionOf(1));
    // The calibration leaves at 302.2 ms and its acknowledgement arrives 2 ms later, at 304.2 ms.
    // So 300 ms is too early for a usable clock, and the next 10 ms are enough.
    rig.mainActor->advance(300ms);
    EXPECT_FALSE(rig.flows->hasUsableDeviceClock(id, rig.mainActor->now()))
        << "pending until acknowledged";
    rig.mainActor->advance(10ms);
    const auto update = rig.flows->usableDeviceClock(id, rig.mainActor->now());
    ASSERT_TRUE(update);
    EXPECT_EQ(update->generation, rig.state().deviceClockDiagnostics.at(0).diagnostic.generation);
    // Maps a time five seconds ahead, so the mapping has to hold beyond the probes it was built
    // from. Over that stretch 50 ppm amounts to 250 µs, and the tolerance is 500 µs.
    const std::uint64_t probeTime = rig.mainActor->now() + 5'000 * kMs;
    const auto mapped = update->mapping.receiverTime(probeTime);
    ASSERT_TRUE(mapped);
    EXPECT_NEAR(static_cast<double>(*mapped),
                static_cast<double>(rig.receivers[id].clock.receiverTime(probeTime)), 0.5e6);
    EXPECT_TRUE(rig.cleanups.empty());
}

// --- refusals ------------------------------------------------------------------------------

struct ClockRefusal {
    const char* what;
    std::function<void(DeviceClockReply&, const DeviceID& other)> editReply;
    std::function<void(DeviceClockAcknowledgement&, const DeviceID& other)> editAcknowledgement;
    std::optional<std::string> expected;
};

TEST(DeviceClockRefusals, DisconnectTheSenderWithTheirTexts) {
    const ClockRefusal cases[] = {
        {"processing of exactly 100 ms",
         [](DeviceClockReply& r, const DeviceID&) {
             // The limit on processing time is inclusive: 100,000,000 ns passes here and one
             // nanosecond more is refused in the next row.
             r.receiverSentNanoseconds = r.receiverReceivedNanoseconds + 100'000'000;
         },
         nullptr, std::nullopt},
        {"processing of 100 ms and 1 ns",
         [](DeviceClockReply& r, const DeviceID&) {
             r.receiverSentNanoseconds = r.receiverReceivedNanoseconds + 100'000'001;
         },
         nullptr, "올바르지 않은 공통 시계 응답을 차단했습니다."},
        {"no receive time",
         [](DeviceClockReply& r, const DeviceID&) { r.receiverReceivedNanoseconds = 0; }, nullptr,
         "올바르지 않은 공통 시계 응답을 차단했습니다."},
        {"sent before received",
         [](DeviceClockReply& r, const DeviceID&) {
             r.receiverSentNanoseconds = r.receiverReceivedNanoseconds - 1;
         },
         nullptr, "올바르지 않은 공통 시계 응답을 차단했습니다."},
        {"another device's reply",
         [](DeviceClockReply& r, const DeviceID& other) { r.receiverID = other; }, nullptr,
         "다른 기기 또는 세션의 공통 시계 응답을 차단했습니다."},
        {"another session's reply",
         [](DeviceClockReply& r, const DeviceID&) { r.sessionID = Uuid::random(); }, nullptr,
         "다른 기기 또는 세션의 공통 시계 응답을 차단했습니다."},
        {"acknowledgement without a calibration id", nullptr,
         [](DeviceClockAcknowledgement& a, const DeviceID&) { a.calibrationID = Uuid(); },
         "올바르지 않은 공통 시계 확인 응답을 차단했습니다."},
        {"another device's acknowledgement", nullptr,
         [](DeviceClockAcknowledgement& a, const DeviceID& other) { a.receiverID = other; },
         "다른 기기 또는 세션의 공통 시계 확인을 차단했습니다."},
        {"another session's acknowledgement", nullptr,
         [](DeviceClockAcknowledgement& a, const DeviceID&) { a.sessionID = Uuid::random(); },
         "다른 기기 또는 세션의 공통 시계 확인을 차단했습니다."},
    };
    for (const auto& c : cases) {
        AcousticFlowsRig rig;
        const DeviceID id = acousticDevice(1);
        // A second device with a running clock. It supplies a real but wrong id for the edits, and
        // its node must survive the other device's disconnect.
        const DeviceID other = rig.admit(2, "iPad 2").peer.id;
        rig.addReceiver(1, "iPad");
        rig.receivers[id].answersProbes = false;
        rig.flows->startDeviceClock(id, rig.sessionOf(1));
        rig.mainActor->runUntilIdle();
        // The message built below copies its identifiers from a probe that really went out, so the
        // row's edit is the one thing that can cause a refusal.
        const DeviceClockProbe p = rig.clockCommandsTo<Probe>(id).front().probe;
        if (c.editReply) {
            DeviceClockReply reply{p.sessionID,
                                   p.receiverID,
                                   p.generation,
                                   p.sequence,
                                   p.hostSentNanoseconds,
                                   p.hostSentNanoseconds + kMs,
                                   p.hostSentNanoseconds + kMs + 100'000};
            c.editReply(reply, other);
            // The arrival time is passed in as 2 ms ahead instead of advancing the clock, which
            // leaves room for the unedited reply's 1.1 ms up to its send time.
            rig.flows->handleDeviceClockReply(reply, id, rig.mainActor->now() + 2 * kMs);
        } else {
            // No calibration has gone out yet, so this random id matches nothing pending. The rows
            // therefore test the checks on empty id, device and session.
            DeviceClockAcknowledgement ack{p.sessionID, id, p.generation, Uuid::random()};
            c.editAcknowledgement(ack, other);
            rig.flows->handleDeviceClockAcknowledgement(ack, id);
        }
        if (!c.expected) {
            EXPECT_TRUE(rig.cleanups.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(rig.cleanups.size(), 1u) << c.what;
        EXPECT_EQ(rig.cleanups[0].first, id) << c.what;
        EXPECT_EQ(rig.cleanups[0].second, *c.expected) << c.what;
        // The rig's cleanup ends the receiver's flows, stops its clock and erases its record, so
        // its node has to be gone while the other device's stays.
        EXPECT_FALSE(rig.flows->deviceClockService().nodes().contains(id)) << c.what;
        EXPECT_TRUE(rig.flows->deviceClockService().nodes().contains(other)) << c.what;
    }
}

TEST(DeviceClockRefusals, LateReplyAndOlderAcknowledgementAreDroppedWithoutADisconnect) {
    AcousticFlowsRig rig;
    const DeviceID id = acousticDevice(1);
    rig.addReceiver(1, "iPad");
    // With no acknowledgements from the double, the calibrations stay pending and the test can
    // choose which one to confirm.
    rig.receivers[id].acknowledgesCalibrations = false;
    rig.flows->startDeviceClock(id, rig.sessionOf(1));
    rig.mainActor->advance(1s);
    const auto first = rig.clockCommandsTo<Calibration>(id);
    ASSERT_EQ(first.size(), 1u);
    const DeviceClockProbe lateProbe = rig.clockCommandsTo<Probe>(id).front().probe;
    // Reaches 11 s: the second round starts at 10.24 s and its calibration leaves at about 10.54
    // s, replacing the first as the pending one.
    rig.mainActor->advance(10s);
    const auto second = rig.clockCommandsTo<Calibration>(id);
    ASSERT_EQ(second.size(), 2u);

    // A reply to a probe of the finished round: its probe was dropped.
    rig.flows->handleDeviceClockReply(
        DeviceClockReply{lateProbe.sessionID, id, lateProbe.generation, lateProbe.sequence,
                         lateProbe.hostSentNanoseconds, lateProbe.hostSentNanoseconds + kMs,
                         lateProbe.hostSentNanoseconds + kMs + 1},
        id, rig.mainActor->now());
    // The first round's calibration is no longer the pending one.
    const auto& old = first.front().calibration;
    rig.flows->handleDeviceClockAcknowledgement(
        {old.sessionID, id, old.generation, old.calibrationID}, id);
    EXPECT_TRUE(rig.cleanups.empty());
    // The old acknowledgement matched device, session and generation but carried the replaced
    // calibration's id, so it must not make the clock usable.
    EXPECT_FALSE(rig.flows->hasUsableDeviceClock(id, rig.mainActor->now()));

    const auto& current = second.back().calibration;
    rig.flows->handleDeviceClockAcknowledgement(
        {current.sessionID, id, current.generation, current.calibrationID}, id);
    EXPECT_TRUE(rig.flows->hasUsableDeviceClock(id, rig.mainActor->now()));
}

// --- holding for a running flow ------------------------------------------------------------

TEST(DeviceClockHold, BegunDistanceMeasurementHoldsEveryClockAndItsDevicesRecheck) {
    AcousticFlowsRig rig;
    const std::uint64_t start = rig.mainActor->now();
    const DeviceID a = rig.admit(1, "Left").peer.id;
    const DeviceID b = rig.admit(2, "Right").peer.id;
    const DeviceID c = rig.admit(3, "Middle").peer.id;
    rig.mainActor->advance(1s);
    ActiveHostAcousticCalibration measurement;
    measurement.requests[a] = {};
    measurement.requests[b] = {};
    measurement.hasBegun = true;
    rig.flows->records().activeAcousticCalibration = measurement;
    const std::size_t before = rig.sent.size();
    // Takes the time from 1 s to 26 s, across the rounds due at 10.24 s and 20.48 s, so silence
    // here means that both were held back.
    rig.mainActor->advance(25s);
    EXPECT_EQ(rig.sent.size(), before) << "no probe, no calibration while it runs";

    rig.flows->records().activeAcousticCalibration.reset();
    const std::uint64_t ended = rig.mainActor->now();
    rig.mainActor->advance(200ms);
    for (const DeviceID& measured : {a, b}) {
        const auto probes = rig.clockCommandsTo<Probe>(measured);
        ASSERT_FALSE(probes.empty());
        EXPECT_GE(probes.back().probe.hostSentNanoseconds, ended);
    }
    // The third kept its rounds and skipped their probes: its next comes on
    // its own schedule, three rounds after its first.
    rig.mainActor->advance(5s);
    // Time is now 31.2 s, just past the round due at 30.72 s. The six probes of the first round
    // hold indexes 0 to 5, so index 6 is the first one after the hold.
    const auto third = rig.clockCommandsTo<Probe>(c);
    ASSERT_GT(third.size(), 6u);
    EXPECT_EQ(third[6].probe.hostSentNanoseconds, start + 3 * 10'240 * kMs);
}

// Unlike a begun distance measurement, a pulse holds the clocks of its participants and leaves
// other devices on schedule.
TEST(DeviceClockHold, PulseParticipantsGetNoProbesOthersKeepTheirRounds) {
    AcousticFlowsRig rig;
    const DeviceID a = rig.admit(1, "Left").peer.id;
    const DeviceID b = rig.admit(2, "Right").peer.id;
    const DeviceID c = rig.admit(3, "Middle").peer.id;
    rig.mainActor->advance(1s);
    SurroundGroupPulsePlan plan{
        Uuid::random(),
        Uuid::random(),
        Uuid::random(),
        {{a, SurroundChannelRole::frontLeft}, {b, SurroundChannelRole::frontRight}},
        880,
        80,
        -30};
    ActiveHostSurroundGroupPulse pulse{SurroundGroupPulseCoordinator(plan), {}, {}, {}};
    pulse.prepares[a] = {};
    pulse.prepares[b] = {};
    rig.flows->records().activeSurroundGroupPulse = pulse;
    const std::size_t probesA = rig.clockCommandsTo<Probe>(a).size();
    // Runs from 1 s to 11 s, over the whole second round. Left and Right stay at their earlier
    // count, while Middle goes from 6 to 12 probes and gets its second calibration at about 10.54
    // s.
    rig.mainActor->advance(10s);
    EXPECT_EQ(rig.clockCommandsTo<Probe>(a).size(), probesA);
    EXPECT_EQ(rig.clockCommandsTo<Probe>(b).size(), probesA);
    EXPECT_EQ(rig.clockCommandsTo<Probe>(c).size(), 12u);
    EXPECT_EQ(rig.clockCommandsTo<Calibration>(c).size(), 2u);
}

// --- start and stop ------------------------------------------------------------------------

TEST(DeviceClockSessions, RestartStopsTheOldSessionFirst) {
    AcousticFlowsRig rig;
    const DeviceID id = rig.admit(1, "iPad").peer.id;
    rig.mainActor->advance(1s);
    // Session and generation are read before the record is replaced, since sessionOf looks them up
    // through the current record and the restart publishes a new generation.
    const Uuid oldSession = rig.sessionOf(1);
    const Uuid oldGeneration = rig.state().deviceClockDiagnostics.at(0).diagnostic.generation;
    const Uuid newSession = Uuid::random();
    rig.pending.at(id).connectionState = DeviceSessionConnectionState(
        DeviceSessionRequest{newSession, id, DeviceSessionRoles::audio});
    // The record already holds the new session at this point, yet the Stop must name the old
    // session and generation, so they have to come from the clock's own node.
    rig.flows->startDeviceClock(id, newSession);
    const auto stops = rig.clockCommandsTo<Stop>(id);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0], (Stop{oldSession, id, oldGeneration}));
    // The restarted clock begins a full round at once: six probes from before plus six new ones
    // make 12. Had it kept the old schedule, none would be due until 10.24 s.
    rig.mainActor->advance(1s);
    EXPECT_EQ(rig.clockCommandsTo<Probe>(id).back().probe.sessionID, newSession);
    EXPECT_EQ(rig.clockCommandsTo<Probe>(id).size(), 12u);
}

TEST(DeviceClockSessions, StopsSendOnlyWhereANodeAndARecordExist) {
    AcousticFlowsRig rig;
    const DeviceID id = rig.admit(1, "iPad").peer.id;
    const DeviceID other = rig.admit(2, "iPad 2").peer.id;
    rig.mainActor->advance(1s);
    rig.flows->stopDeviceClock(id);
    EXPECT_EQ(rig.clockCommandsTo<Stop>(id).size(), 1u);
    // The first call removed the node, so repeating it is harmless and sends no second Stop.
    rig.flows->stopDeviceClock(id);
    EXPECT_EQ(rig.clockCommandsTo<Stop>(id).size(), 1u) << "no node left";
    ASSERT_EQ(rig.state().deviceClockDiagnostics.size(), 1u);

    const std::size_t before = rig.sent.size();
    // Stopping all clocks at once is silent: the other device still has a node and a record, yet
    // no Stop goes to it. The 30 s afterwards cover later rounds and show that no timer survived.
    rig.flows->stopAllDeviceClocks();
    rig.mainActor->advance(30s);
    EXPECT_EQ(rig.sent.size(), before);
    EXPECT_TRUE(rig.state().deviceClockDiagnostics.empty());
    EXPECT_FALSE(rig.flows->deviceClockService().nodes().contains(other));
}

TEST(DeviceClockSessions, ProbeTaskEndsWhenTheReceiverLeaves) {
    AcousticFlowsRig rig;
    const DeviceID id = rig.admit(1, "iPad").peer.id;
    rig.mainActor->advance(1s);
    // Drops the record without calling stopDeviceClock, so the probe task has to notice the
    // missing receiver itself. Its next round at 10.24 s sends nothing, and no task may stay
    // queued after that.
    rig.pending.erase(id);
    rig.mainActor->advance(30s);
    EXPECT_EQ(rig.clockCommandsTo<Probe>(id).size(), 6u);
    EXPECT_EQ(rig.mainActor->pendingTaskCount(), 0u);
}

// Rows are there right after admission, with no time advanced. Devices are admitted out of order
// so that sorting is visible: digits compare as numbers, putting iPad 2 before iPad 10, and the
// two equal names fall back to the device id.
TEST(DeviceClockDiagnostics, RowsByNumericNameThenReceiver) {
    AcousticFlowsRig rig;
    rig.admit(3, "iPad 10");
    rig.admit(2, "iPad");
    rig.admit(1, "iPad");
    rig.admit(4, "iPad 2");
    std::vector<std::string> names;
    std::vector<DeviceID> ids;
    for (const auto& row : rig.state().deviceClockDiagnostics) {
        names.push_back(row.deviceName);
        ids.push_back(row.id);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"iPad", "iPad", "iPad 2", "iPad 10"}));
    EXPECT_EQ(ids[0], acousticDevice(1));
    EXPECT_EQ(ids[1], acousticDevice(2));
}

// --- timeout slots -------------------------------------------------------------------------

TEST(FlowTimeoutSlots, ReplacingASlotCancelsItsTimer) {
    AcousticFlowsRig rig;
    std::vector<std::pair<Uuid, std::uint64_t>> fired;
    // Records which flow fired and when, so a timer left over from the replaced flow would show up
    // by its id.
    auto body = [&](AcousticFlowsController& flows, const Uuid& flowID) {
        fired.emplace_back(flowID, flows.now());
    };
    const Uuid first = Uuid::random();
    const Uuid second = Uuid::random();
    const std::uint64_t start = rig.mainActor->now();
    rig.flows->replaceFlowTimeoutTask(FlowTimeoutSlot::speakerTest, first, 12s, body);
    rig.mainActor->advance(5s);
    rig.flows->replaceFlowTimeoutTask(FlowTimeoutSlot::speakerTest, second, 12s, body);
    // One pending task means the first timer was removed from the queue, not left there to be
    // ignored when it fires.
    EXPECT_EQ(rig.mainActor->pendingTaskCount(), 1u);
    // Ends at 25 s, past both deadlines: the first would have fired at 12 s, the second fires at 5
    // + 12 = 17 s because its delay counts from the replacement. After firing, the slot reports
    // itself empty.
    rig.mainActor->advance(20s);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].first, second);
    EXPECT_EQ(fired[0].second - start, 17'000 * kMs);
    EXPECT_FALSE(rig.flows->hasFlowTimeoutTask(FlowTimeoutSlot::speakerTest));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
