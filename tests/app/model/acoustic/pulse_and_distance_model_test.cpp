// The synchronized pulse and the distance measurement inside the acoustic
// flows' controller, on the device clocks it keeps with recording pairing
// doubles that answer like receivers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/model/acoustic/acoustic_distance_flow.hpp"
#include "app/model/acoustic/surround_group_pulse_flow.hpp"
#include "tests/app/model/acoustic/acoustic_flows_rig.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using Kind = ControlMessage::Kind;

// Walks the rig's sent messages in sending order and keeps the pulse controls whose payload holds
// the asked-for Case, each paired with its addressee. The entries are copies, so they stay usable
// while later calls send more.
template <class Case>
std::vector<std::pair<DeviceID, Case>> pulseControls(const AcousticFlowsRig& rig) {
    std::vector<std::pair<DeviceID, Case>> out;
    for (const auto& [to, message] : rig.sent) {
        if (const auto* m = message.template getIf<Kind::surroundGroupPulse>()) {
            if (const auto* c = std::get_if<Case>(&m->payload.value)) out.emplace_back(to, *c);
        }
    }
    return out;
}

// Does the same for the distance measurement, whose controls travel under the acousticCalibration
// kind. Messages of another kind or another Case are skipped, so an empty result means that no
// such control went out.
template <class Case>
std::vector<std::pair<DeviceID, Case>> distanceControls(const AcousticFlowsRig& rig) {
    std::vector<std::pair<DeviceID, Case>> out;
    for (const auto& [to, message] : rig.sent) {
        if (const auto* m = message.template getIf<Kind::acousticCalibration>()) {
            if (const auto* c = std::get_if<Case>(&m->payload.value)) out.emplace_back(to, *c);
        }
    }
    return out;
}

// Two speakers on clocks the controller has already fitted. Each test starts from usable clocks
// and no running flow, then plays the receivers' answers by hand.
struct PulseAndDistanceTest : ::testing::Test {
    AcousticFlowsRig rig;
    DeviceID left = acousticDevice(1);
    DeviceID right = acousticDevice(2);

    void SetUp() override {
        rig.admit(1, "Left");
        rig.admit(2, "Right");
        // The first two values have opposite signs on the two devices and the last two are equal.
        // Times for a receipt must therefore be read on the clock of the device that sends it.
        rig.receivers.at(left).clock = {40'000'000, 50, 1'000'000, 200'000};
        rig.receivers.at(right).clock = {-40'000'000, -50, 1'000'000, 200'000};
        // Four rounds: long enough for the fit to see both drifts; the last
        // calibration is published and acknowledged.
        rig.mainActor->advance(32s);
        // A fatal failure in SetUp keeps GoogleTest from running the test body. The tests depend
        // on that, because they read through the result of usableDeviceClock without checking it
        // again.
        ASSERT_TRUE(rig.flows->usableDeviceClock(left, rig.mainActor->now()));
        ASSERT_TRUE(rig.flows->usableDeviceClock(right, rig.mainActor->now()));
    }
    // Counts all probes sent to the device so far, so a single value says little. The tests
    // compare two readings: equal means the clock was held in between, greater means its rounds
    // went on.
    std::size_t probesTo(const DeviceID& id) const {
        return rig.clockCommandsTo<DeviceClockControl::Probe>(id).size();
    }
};

TEST_F(PulseAndDistanceTest, ThePulseBindsToTheUsableClocksHoldsThemAndReportsTheSpread) {
    rig.flows->surroundGroupPulse().start(ReceiverSpeakerTestAuthorization::userInitiated);
    const auto prepares = pulseControls<SurroundGroupPulseControl::Prepare>(rig);
    ASSERT_EQ(prepares.size(), 2u);
    // Each preparation has to name the clock its own addressee uses, by generation and
    // calibration, together with that device's session. The channel role follows the device too,
    // so swapped addressees would show here.
    for (const auto& [to, p] : prepares) {
        const auto clock = rig.flows->usableDeviceClock(to, rig.mainActor->now());
        EXPECT_EQ(p.prepare.clockGeneration, clock->generation);
        EXPECT_EQ(p.prepare.clockCalibrationID, clock->calibrationID);
        EXPECT_EQ(p.prepare.sessionID, rig.sessionOf(to == left ? 1 : 2));
        EXPECT_EQ(p.prepare.channelRole,
                  to == left ? SurroundChannelRole::frontLeft : SurroundChannelRole::frontRight);
    }
    // Preparing is enough to block the distance measurement: no receiver has answered yet and no
    // start has gone out.
    EXPECT_FALSE(rig.flows->canStartAcousticCalibration());
    // Both receivers report ready before the starts are read. The answers are built from the
    // received preparation, which ties them to this run.
    for (const auto& [to, p] : prepares) {
        rig.flows->handleSurroundGroupPulseReceipt(
            SurroundGroupPulseReceipt::answering(
                p.prepare, SurroundGroupPulsePhase::ready, AcousticAudioRouteKind::builtIn, 48000,
                1, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
            to);
    }
    const auto starts = pulseControls<SurroundGroupPulseControl::StartAt>(rig);
    ASSERT_EQ(starts.size(), 2u);
    const std::uint64_t target = starts[0].second.start.targetHostPresentationTimeNanoseconds;
    // The participants' clocks hold still while the pulse runs.
    const auto probesBefore = probesTo(left) + probesTo(right);
    rig.mainActor->advance(10500ms);
    // Left renders on the common instant, Right 400 µs later, each read on
    // its own clock.
    const std::map<DeviceID, std::uint64_t> renders{{left, target}, {right, target + 400'000}};
    // One device reports started and completed before the other reports at all. The spread
    // therefore has to be worked out from the reported times and not from the order or moment of
    // arrival.
    for (const auto& [to, p] : prepares) {
        const auto& clock = rig.receivers.at(to).clock;
        // The observed time is the render instant converted to the device's own clock. Left
        // converts target and Right converts target + 400,000 ns, so the controller has to map
        // both back to host time before it can compare them.
        const std::uint64_t observed = clock.receiverTime(renders.at(to));
        for (auto phase : {SurroundGroupPulsePhase::started, SurroundGroupPulsePhase::completed}) {
            rig.flows->handleSurroundGroupPulseReceipt(
                SurroundGroupPulseReceipt::answering(
                    p.prepare, phase, AcousticAudioRouteKind::builtIn, 48000, 1, target,
                    clock.receiverTime(target), observed, std::nullopt),
                to);
        }
    }
    EXPECT_EQ(probesTo(left) + probesTo(right), probesBefore);
    EXPECT_FALSE(rig.flows->records().activeSurroundGroupPulse);
    const std::string& status = rig.state().synchronizedSurroundPulseStatus;
    const std::string head = "수신기 2대 예약 재생 완료 · 오디오 렌더 시작 편차 ";
    // Searching with rfind from position 0 can match at the very start only, which makes this a
    // prefix test. It must hold before the next line skips head.size() bytes to reach the number.
    ASSERT_EQ(status.rfind(head, 0), 0u) << status;
    // Right rendered 400,000 ns late, which is 0.400 ms. The tolerance of 0.05 ms leaves room for
    // the error of the fitted clocks, and strtod stops at the first character after the number.
    EXPECT_NEAR(std::strtod(status.c_str() + head.size(), nullptr), 0.400, 0.05) << status;
    EXPECT_TRUE(rig.cleanups.empty());
    // Once it is over the clocks run their rounds again.
    rig.mainActor->advance(11s);
    EXPECT_GT(probesTo(left) + probesTo(right), probesBefore);
}

TEST_F(PulseAndDistanceTest, ABegunMeasurementHoldsEveryClockAndAnAcknowledgementStartsIt) {
    auto& flow = rig.flows->acousticDistance();
    flow.start();
    const auto prepares = distanceControls<AcousticCalibrationControl::Prepare>(rig);
    ASSERT_EQ(prepares.size(), 2u);
    for (const auto& [to, p] : prepares) {
        // The status repeats the session and challenge of the request that this device received,
        // and the device is named both inside the status and as its sender.
        rig.flows->handleAcousticCalibrationStatus({p.request.sessionID, p.request.challengeID, to,
                                                    AcousticCalibrationPhase::ready, std::nullopt},
                                                   to);
    }
    const auto starts = distanceControls<AcousticCalibrationControl::StartAt>(rig);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_TRUE(flow.hasBegun());
    for (const auto& [to, s] : starts) {
        const auto clock = rig.flows->usableDeviceClock(to, rig.mainActor->now());
        EXPECT_EQ(s.start.clockCalibrationID, clock->calibrationID);
        EXPECT_EQ(s.start.clockSessionID, rig.sessionOf(to == left ? 1 : 2));
    }
    // The count is taken after the starts went out, so the 11 s that follow cover the begun
    // measurement alone.
    const auto probes = probesTo(left) + probesTo(right);
    rig.mainActor->advance(11s);
    EXPECT_EQ(probesTo(left) + probesTo(right), probes);
    // The user's disconnect of one device ends it, telling both.
    rig.flows->receiverEnded(right, true);
    EXPECT_EQ(rig.state().acousticCalibrationStatus,
              "측정 대상의 연결이 끊겨 소리 위치 측정을 중지했습니다.");
    EXPECT_EQ(distanceControls<AcousticCalibrationControl::Cancel>(rig).size(), 2u);
    // The same 11 s that brought no probe during the measurement now bring some, which shows that
    // the hold ended with the flow.
    rig.mainActor->advance(11s);
    EXPECT_GT(probesTo(left) + probesTo(right), probes);
}

TEST_F(PulseAndDistanceTest, DisconnectsAndDisplayChangesStopTheFlowsWithTheirTexts) {
    // One row is a running flow, the event that ends it and the text it must leave. The first two
    // pulse rows differ in the flag of receiverEnded alone: true is the user's disconnect, false a
    // clean-up, and each has its own wording.
    struct Case {
        std::string what;
        bool pulse;
        std::function<void(AcousticFlowsController&)> end;
        std::string status;
    };
    const Case cases[] = {
        {"pulse, user's disconnect", true, [&](auto& f) { f.receiverEnded(left, true); },
         "동기화 펄스 대상의 연결이 종료되어 시험을 중지했습니다."},
        {"pulse, clean-up", true, [&](auto& f) { f.receiverEnded(left, false); },
         "동기화 펄스 대상의 연결이 끊겨 시험을 중지했습니다."},
        {"pulse, display change", true, [&](auto& f) { f.displayConfigurationChanged(left); },
         "기기 설정이 바뀌어 동기화 펄스 시험을 중지했습니다."},
        {"distance, display change", false, [&](auto& f) { f.displayConfigurationChanged(right); },
         "측정 대상의 화면 설정이 바뀌어 소리 위치 측정을 중지했습니다."},
    };
    // The rows share one rig, so each must leave no flow running before the next one starts its
    // own. The assertion after each start catches a flow that was refused.
    for (const auto& c : cases) {
        if (c.pulse) {
            rig.flows->surroundGroupPulse().start(ReceiverSpeakerTestAuthorization::userInitiated);
            ASSERT_TRUE(rig.flows->records().activeSurroundGroupPulse) << c.what;
        } else {
            rig.flows->acousticDistance().start();
            ASSERT_TRUE(rig.flows->records().activeAcousticCalibration) << c.what;
        }
        c.end(*rig.flows);
        EXPECT_FALSE(rig.flows->isAnyFlowRunning()) << c.what;
        // The two flows publish to separate status fields, so the row's kind decides which one is
        // read.
        EXPECT_EQ(c.pulse ? rig.state().synchronizedSurroundPulseStatus
                          : rig.state().acousticCalibrationStatus,
                  c.status)
            << c.what;
    }
    // A clean-up leaves the distance measurement to its own deadline.
    rig.flows->acousticDistance().start();
    rig.flows->receiverEnded(left, false);
    EXPECT_TRUE(rig.flows->records().activeAcousticCalibration);
    // No receiver has answered the preparation, so after 35 s the measurement ends on its own
    // deadline, with the timeout text and not one about a lost connection.
    rig.mainActor->advance(35s);
    EXPECT_EQ(rig.state().acousticCalibrationStatus,
              "허용 또는 측정 시간이 지나 소리 위치 측정을 중지했습니다.");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
