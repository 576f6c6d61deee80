/*
 * Drives a flow that measures by sound how far apart the two end devices of a row are, on virtual
 * time and against a fake host. Starting it sends each end device a Prepare; when both have
 * reported ready and both clocks are known, each gets a StartAt, and one observation from each
 * then yields the distance. A chirp that was not found opens a new challenge in the same session,
 * so reports must carry the challenge that is active when they are sent. The tests read the
 * effects back from the rig's messages, status texts and cleanups.
 */
#include "app/model/acoustic/acoustic_distance_flow.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tests/app/model/pulse_distance/flow_rig.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Kind = ControlMessageKind;
using Phase = AcousticCalibrationPhase;
using Failure = AcousticCalibrationFailure;
using Role = AcousticCalibrationRole;
using namespace std::chrono_literals;

constexpr double kRate = 48000;

// Holds the state the fake host answers from and collects what the flow does. The flow is declared
// after the rig and the delegate it was created with, so the fixture releases it before either of
// them is destroyed.
class AcousticDistanceFlowTest : public ::testing::Test {
protected:
    // The host as the flow sees it, from the fixture's fields and its rig.
    struct FakeDistanceDelegate final : AcousticDistanceFlow::Delegate {
        explicit FakeDistanceDelegate(AcousticDistanceFlowTest& t) : t(t) {}

        bool canStart() const override { return t.canStart; }
        std::vector<DeviceID> orderedDeviceIDs() const override { return t.rig.order; }
        std::optional<AcousticDistanceFlow::ReceiverBinding> receiverBinding(
            const DeviceID& id) const override {
            // An unknown device has no binding at all, but a known device without a token still
            // gets one, with the token left empty. The flow has to cope with both.
            auto found = t.rig.receivers.find(id);
            if (found == t.rig.receivers.end()) return std::nullopt;
            return AcousticDistanceFlow::ReceiverBinding{found->second.deviceSessionID,
                                                         found->second.audioSessionToken};
        }
        std::optional<ClockSynchronizationUpdate> synchronizedUpdate(const DeviceID& id,
                                                                     const Uuid& session,
                                                                     std::uint64_t) const override {
            // The last argument is not used, so a test does not make a clock stale by passing
            // time; it resets the receiver's clock in the rig instead.
            return t.rig.clockOf(id, session);
        }
        // The same actor is handed to the flow at creation, so one advance() moves both the time
        // read here and the flow's deadline.
        std::uint64_t now() const override { return t.rig.mainActor->now(); }
        void dropPendingCalibrationPublication(const DeviceID& id) override {
            t.droppedPublications.push_back(id);
        }
        void send(const DeviceID& to, ControlMessage m) override { t.rig.send(to, std::move(m)); }
        std::string displayName(const DeviceID& id) const override { return t.rig.nameOf(id); }
        void cleanupReceiver(const DeviceID& id, const std::string& reason) override {
            t.rig.cleanup(id, reason);
        }
        void publishStatus(const std::string& text) override { t.rig.statuses.push_back(text); }
        // Handed out by reference, so what the flow stores lands in the fixture. It is not part of
        // the rig: a test that replaces the rig must reset it separately.
        std::optional<ActiveHostAcousticCalibration>& record() override { return t.record; }
        Uuid newSessionID() override { return Uuid::random(); }
        void ended(const AcousticDistanceOutcome&) override {}

        // A reference to the whole fixture, so after a test replaces the rig or closes the gate
        // the next call already sees the new state.
        AcousticDistanceFlowTest& t;
    };

    test::FlowRig rig;
    bool canStart = true;
    std::vector<DeviceID> droppedPublications;
    std::optional<ActiveHostAcousticCalibration> record;
    FakeDistanceDelegate model{*this};
    std::shared_ptr<AcousticDistanceFlow> flow;
    DeviceID left;
    DeviceID middle;
    DeviceID right;

    // Also called by hand in tests that loop over cases, where it gives the fresh rig new devices
    // and replaces the flow. Middle is added between the other two so that a plan using the ends
    // can be told from one using the first two.
    void SetUp() override {
        left = rig.add("Left");
        middle = rig.add("Middle");
        right = rig.add("Right");
        flow = AcousticDistanceFlow::create(*rig.mainActor, model);
    }

    template <class Case>
    std::vector<std::pair<DeviceID, Case>> sentCases() const {
        // Searches everything in rig.sent, in sending order. To count the messages of one stage, a
        // test clears rig.sent just before it.
        std::vector<std::pair<DeviceID, Case>> out;
        for (const auto& [to, control] :
             rig.sentOf<Kind::acousticCalibration, AcousticCalibrationControl>()) {
            if (const auto* c = std::get_if<Case>(&control.value)) out.emplace_back(to, *c);
        }
        return out;
    }
    AcousticCalibrationStatus status(const DeviceID& from, Phase phase,
                                     std::optional<Failure> failure = std::nullopt) const {
        // Takes the IDs from the running measurement, so calling this when none is active is
        // invalid. A status built before a retry keeps the old challenge.
        const auto& a = *flow->active();
        return {a.sessionID, a.challengeID, from, phase, failure};
    }
    void ready(const DeviceID& from) { flow->handleStatus(status(from, Phase::ready), from); }
    // What a device of the plan measures for two devices `samples` of flight
    // apart both ways, with a perfect clock and no latency.
    AcousticCalibrationObservation observation(const DeviceID& from, std::int64_t flightSamples,
                                               double snr = 30, double multipath = 0.9) const {
        // The request decides the role, so only a device that was sent a Prepare can be given
        // here; at() throws for another one, such as middle.
        const auto& request = flow->active()->requests.at(from);
        const std::int64_t turnaround = 33'600;  // 700 ms
        AcousticCalibrationObservation o;
        o.sessionID = request.sessionID;
        o.challengeID = request.challengeID;
        o.receiverID = from;
        o.initiatorID = request.initiatorID;
        o.responderID = request.responderID;
        o.role = request.role;
        // Only the initiator's interval contains the flight; the responder's is the bare
        // turnaround, whatever was passed in. With 345 samples the intervals are 33,945 and
        // 33,600. Their difference is 345 / 48,000 s = 7.19 ms there and back, or 3.59 ms one way,
        // which at about 343 m/s is 1.23 m.
        o.intervalSamples =
            request.role == Role::initiator ? turnaround + flightSamples : turnaround;
        // 134,400 samples at 48,000 Hz last 2.8 s, exactly the span between the two times of 1.0 s
        // and 3.8 s, so the clock shows no drift to correct.
        o.sampleClock = {kRate, 0, 134'400, 1'000'000'000, 3'800'000'000};
        o.endpointLatency = {AcousticAudioRouteKind::builtIn, 0, 0};
        o.signalToNoiseRatioDB = snr;
        o.multipathQuality = multipath;
        return o;
    }
};

// Three devices are in the row, yet only the first and the last are asked: left as initiator and
// right as responder. Both requests share one session and challenge, but each carries its own
// receiver's token.
TEST_F(AcousticDistanceFlowTest, PreparesTheTwoEndDevicesWithOneAttempt) {
    flow->start();
    const auto prepares = sentCases<AcousticCalibrationControl::Prepare>();
    ASSERT_EQ(prepares.size(), 2u);
    std::set<DeviceID> addressed;
    for (const auto& [to, prepare] : prepares) {
        const auto& request = prepare.request;
        addressed.insert(to);
        EXPECT_EQ(request.receiverID, to);
        EXPECT_EQ(request.sessionID, flow->active()->sessionID);
        EXPECT_EQ(request.challengeID, flow->active()->challengeID);
        EXPECT_EQ(request.initiatorID, left);
        EXPECT_EQ(request.responderID, right);
        EXPECT_EQ(request.role, to == left ? Role::initiator : Role::responder);
        EXPECT_EQ(request.sessionBindingToken, *rig.receivers.at(to).audioSessionToken);
        EXPECT_EQ(request.emittedChirp.targetPeakDBFS, -24);
        EXPECT_EQ(request.detectedChirp.targetPeakDBFS, -24);
        EXPECT_NO_THROW(request.validate());
    }
    EXPECT_EQ(addressed, (std::set<DeviceID>{left, right}));
    EXPECT_EQ(rig.status(),
              "양끝 두 기기에서 ‘마이크 허용 후 측정’을 눌러 주세요. 허용 전에는 마이크를 켜지 "
              "않습니다.");
}

// Each refusal must leave no measurement behind and send nothing, so that no device is left
// waiting for a start.
TEST_F(AcousticDistanceFlowTest, RefusedStartsStoreAndSendNothing) {
    struct Case {
        std::string what;
        std::function<void()> arrange;
        std::string status;
    };
    // The lambdas capture the fixture, not the IDs, so they act on the devices SetUp() creates for
    // their own pass. A missing token fails the session check, while one of 8 bytes passes it and
    // fails later, when the request is made; hence the different texts.
    const Case cases[] = {
        {"gate closed", [this] { canStart = false; },
         "스피커 역할로 안정적으로 연결된 iPhone/iPad 두 대 이상이 필요합니다."},
        {"one device", [this] { rig.order = {left}; },
         "양끝 두 기기의 현재 오디오 세션을 확인하지 못했습니다."},
        {"no token", [this] { rig.receivers.at(right).audioSessionToken.reset(); },
         "양끝 두 기기의 현재 오디오 세션을 확인하지 못했습니다."},
        {"short token", [this] { rig.receivers.at(right).audioSessionToken = Bytes(8, 1); },
         "현재 연결에 안전하게 묶인 측정 요청을 만들지 못했습니다."},
    };
    for (const auto& c : cases) {
        rig = {};
        // The record outlives the rig, so a measurement left from one case would otherwise still
        // be there in the next.
        record.reset();
        canStart = true;
        SetUp();
        c.arrange();
        flow->start();
        EXPECT_EQ(rig.status(), c.status) << c.what;
        EXPECT_FALSE(flow->active()) << c.what;
        EXPECT_TRUE(rig.sent.empty()) << c.what;
    }
}

TEST_F(AcousticDistanceFlowTest, BothReadyFixTheEmissionsOnTheCommonClock) {
    flow->start();
    ready(left);
    EXPECT_EQ(rig.status(), "측정 준비 1/2대");
    EXPECT_TRUE(sentCases<AcousticCalibrationControl::StartAt>().empty());
    // Separates the second ready from the start of the flow, so the times below prove that the
    // emissions are counted from the moment both were ready.
    rig.mainActor->advance(2s);
    const auto now = rig.mainActor->now();
    ready(right);
    EXPECT_EQ(rig.status(), "두 기기 준비 완료 · 공통 시각에 약 3초 동안 짧은 측정을 진행합니다.");
    EXPECT_TRUE(flow->hasBegun());
    // Compared as sets: which devices had their pending publication dropped matters, not the order
    // or how often.
    EXPECT_EQ(std::set<DeviceID>(droppedPublications.begin(), droppedPublications.end()),
              (std::set<DeviceID>{left, right}));
    auto starts = sentCases<AcousticCalibrationControl::StartAt>();
    ASSERT_EQ(starts.size(), 2u);
    for (const auto& [to, start] : starts) {
        const auto& clock = *rig.receivers.at(to).clock;
        EXPECT_EQ(start.start.clockSessionID, rig.receivers.at(to).deviceSessionID);
        EXPECT_EQ(start.start.clockGeneration, clock.generation);
        EXPECT_EQ(start.start.clockCalibrationID, clock.calibrationID);
        // Left emits 1.5 s after the second ready and right 0.7 s later, at 2.2 s. That gap is the
        // 33,600-sample turnaround used in observation().
        EXPECT_EQ(start.start.targetHostEmissionTimeNanoseconds,
                  now + 1'500'000'000 + (to == right ? 700'000'000 : 0));
    }
    // Once begun, neither a repeated ready nor another sendStart() sends a second StartAt, which
    // would move the agreed times.
    ready(right);
    flow->sendStart();
    EXPECT_EQ(sentCases<AcousticCalibrationControl::StartAt>().size(), 2u);
}

TEST_F(AcousticDistanceFlowTest, AStaleClockHoldsTheStartUntilTheNextAcknowledgement) {
    // A copy, so that the same generation and calibration can be put back after the reset.
    const auto clock = rig.receivers.at(right).clock;
    rig.receivers.at(right).clock.reset();
    flow->start();
    ready(left);
    ready(right);
    EXPECT_EQ(rig.status(), "두 기기 준비 완료 · 최신 공통 시계 확인 중");
    EXPECT_FALSE(flow->hasBegun());
    EXPECT_TRUE(sentCases<AcousticCalibrationControl::StartAt>().empty());
    rig.receivers.at(right).clock = clock;
    // Both devices are already ready and do not report again; only the missing clock held the
    // start back.
    flow->sendStart();  // as an accepted acknowledgement does
    EXPECT_EQ(sentCases<AcousticCalibrationControl::StartAt>().size(), 2u);
}

TEST_F(AcousticDistanceFlowTest, AChirpNotFoundIsRetriedLouderTwice) {
    flow->start();
    struct Step {
        double level;
        std::string status;
    };
    // The first attempt is at -24 dBFS and each retry adds 3 dB: -21, then -18. A third failure
    // ends the measurement, since there is no louder level to try.
    const Step steps[] = {
        {-21, "측정음이 약해 안전 범위에서 자동 재시도합니다 · 2/3단계"},
        {-18, "측정음이 약해 안전 범위에서 자동 재시도합니다 · 3/3단계"},
    };
    for (const auto& step : steps) {
        // Copied rather than referenced, because the retry changes the active challenge and the
        // old one is needed for the checks below.
        const auto old = *flow->active();
        ready(left);
        ready(right);
        rig.sent.clear();
        flow->handleStatus(status(right, Phase::failed, Failure::signalNotFound), right);
        EXPECT_EQ(rig.status(), step.status);
        const auto& now = *flow->active();
        // The session stays and the challenge changes, so the challenge is what tells the attempts
        // apart. The ready marks are dropped too: both devices must prepare again for the louder
        // chirp.
        EXPECT_EQ(now.sessionID, old.sessionID);
        EXPECT_NE(now.challengeID, old.challengeID);
        EXPECT_FALSE(now.hasBegun);
        EXPECT_TRUE(now.readyReceiverIDs.empty());
        const auto cancels = sentCases<AcousticCalibrationControl::Cancel>();
        ASSERT_EQ(cancels.size(), 2u);
        for (const auto& [_, cancel] : cancels) EXPECT_EQ(cancel.challengeID, old.challengeID);
        const auto prepares = sentCases<AcousticCalibrationControl::Prepare>();
        ASSERT_EQ(prepares.size(), 2u);
        for (const auto& [_, prepare] : prepares) {
            EXPECT_EQ(prepare.request.challengeID, now.challengeID);
            EXPECT_EQ(prepare.request.emittedChirp.targetPeakDBFS, step.level);
            EXPECT_EQ(prepare.request.detectedChirp.targetPeakDBFS, step.level);
        }
        // What still comes for the earlier challenge changes nothing.
        AcousticCalibrationStatus late{old.sessionID, old.challengeID, left, Phase::ready,
                                       std::nullopt};
        // This status has the right session and a valid sender; only its challenge is old. If it
        // counted, the new attempt could start with a device that is not ready for it.
        flow->handleStatus(late, left);
        EXPECT_TRUE(flow->active()->readyReceiverIDs.empty());
    }
    ready(left);
    ready(right);
    flow->handleStatus(status(right, Phase::failed, Failure::signalNotFound), right);
    EXPECT_FALSE(flow->active());
    EXPECT_EQ(rig.status(),
              "Right에서 안전 최대 측정음도 찾지 못했습니다. 기기 시스템 음량을 높이고 두 기기의 "
              "거리를 줄인 뒤 다시 시도하세요.");
    // Not hearing the chirp is an honest result, so no receiver is disconnected for it, unlike the
    // malformed reports tested further down.
    EXPECT_TRUE(rig.cleanups.empty());
}

TEST_F(AcousticDistanceFlowTest, AllAttemptsShareOne35SecondDeadline) {
    flow->start();
    rig.mainActor->advance(30s);
    ready(left);
    ready(right);
    // A retry at 30 s does not arm a new deadline. The 5 s that follow reach 35 s from the first
    // start, and the measurement ends there.
    flow->handleStatus(status(left, Phase::failed, Failure::signalNotFound), left);
    ASSERT_TRUE(flow->active());
    // Removes the cancels the retry itself sent, so the two counted below come from the deadline.
    rig.sent.clear();
    rig.mainActor->advance(5s);
    EXPECT_FALSE(flow->active());
    EXPECT_EQ(rig.status(), "허용 또는 측정 시간이 지나 소리 위치 측정을 중지했습니다.");
    EXPECT_EQ(sentCases<AcousticCalibrationControl::Cancel>().size(), 2u);
}

TEST_F(AcousticDistanceFlowTest, BothObservationsAfterTheStartGiveTheDistance) {
    flow->start();
    // No device measures before its start: an early observation is not
    // kept, so the two that follow the start decide.
    flow->handleObservation(observation(left, 1), left);
    ready(left);
    ready(right);
    // One observation is not enough to end the measurement, since the distance needs the intervals
    // of both roles.
    flow->handleObservation(observation(left, 345), left);
    EXPECT_TRUE(flow->active());
    flow->handleObservation(observation(right, 345), right);
    EXPECT_FALSE(flow->active());
    EXPECT_EQ(rig.status(),
              "기기 사이 거리 약 123 cm · 신뢰도 95% · 주변 소음·반사음 양호 · 좌우 방향은 "
              "카메라 또는 사용자 확인이 필요합니다. 이 결과는 룸 EQ가 아닙니다.");
    EXPECT_TRUE(sentCases<AcousticCalibrationControl::Cancel>().empty());
    // The result disarmed the deadline.
    const auto result = rig.status();
    // Goes past the 35 s deadline; if it were still armed, its text would replace the result.
    rig.mainActor->advance(40s);
    EXPECT_EQ(rig.status(), result);
}

TEST_F(AcousticDistanceFlowTest, UnusableResultsAreNotApplied) {
    struct Case {
        std::string what;
        double snr;
        double multipath;
    };
    // SNR 7 dB: the room gives no verdict. SNR 10 dB, quality 0.9: a
    // confidence of 0.29, below 0.62.
    for (const auto& c : {Case{"unreliable room", 7, 0.9}, Case{"low confidence", 10, 0.9}}) {
        rig = {};
        record.reset();
        SetUp();
        flow->start();
        ready(left);
        ready(right);
        flow->handleObservation(observation(left, 345, c.snr, c.multipath), left);
        flow->handleObservation(observation(right, 345, c.snr, c.multipath), right);
        EXPECT_EQ(rig.status(),
                  "반사음·지연 오차가 커서 거리 결과를 적용하지 않았습니다. 화면 연결은 "
                  "유지됩니다.")
            << c.what;
        // An unusable result cancels both devices, whereas the successful measurement above sends
        // no Cancel.
        EXPECT_EQ(sentCases<AcousticCalibrationControl::Cancel>().size(), 2u) << c.what;
    }
}

TEST_F(AcousticDistanceFlowTest, BadReportsDisconnectTheirSenderAndTheMeasurementGoesOn) {
    flow->start();
    ready(left);
    ready(right);
    struct Case {
        std::string what;
        std::function<void()> send;
        std::string reason;
    };
    // Reports are built when each case runs, from the measurement still active, so their IDs match
    // and only the intended defect is left. Two cases break the content and two name a device
    // other than the sender.
    const Case cases[] = {
        {"status failure without phase",
         [this] { flow->handleStatus(status(left, Phase::ready, Failure::busy), left); },
         "올바르지 않은 음향 측정 상태를 차단했습니다."},
        {"status for another device",
         [this] { flow->handleStatus(status(right, Phase::measuring), middle); },
         "다른 기기의 음향 측정 상태를 차단했습니다."},
        {"observation with a bad rate",
         [this] {
             auto o = observation(left, 345);
             // A quality of 2 makes the observation invalid, although its receiver and its sender
             // agree.
             o.multipathQuality = 2;
             flow->handleObservation(o, left);
         },
         "올바르지 않은 음향 측정 결과를 차단했습니다."},
        {"observation naming the other device",
         [this] { flow->handleObservation(observation(left, 345), right); },
         "다른 기기의 음향 측정 결과를 차단했습니다."},
    };
    for (const auto& c : cases) {
        rig.cleanups.clear();
        c.send();
        ASSERT_EQ(rig.cleanups.size(), 1u) << c.what;
        EXPECT_EQ(rig.cleanups[0].reason, c.reason) << c.what;
        EXPECT_TRUE(flow->active()) << c.what;
    }
}

// Calls the text functions directly, without a flow. Metres become whole centimetres and the
// confidence a whole percentage: 1.234 reads as 123 cm and 0.876 as 88%.
TEST(AcousticDistanceTexts, FailuresAndResultsReadAsTheUserSeesThem) {
    EXPECT_EQ(
        acousticDistanceResultText(1.234, 0.876, AcousticEnvironmentCondition::strongReflections),
        "기기 사이 거리 약 123 cm · 신뢰도 88% · 반사음 감지 · 거리만 사용, 청취 위치 룸 "
        "보정 권장 · 좌우 방향은 카메라 또는 사용자 확인이 필요합니다. 이 결과는 룸 EQ가 "
        "아닙니다.");
    // A failure without a stated cause gets the general text in the last row. The message for a
    // chirp that was never found is checked at the end of the retry test.
    const std::pair<std::optional<Failure>, std::string> cases[] = {
        {Failure::authorizationDenied, "iPad에서 사용자가 위치 측정을 허용하지 않았습니다."},
        {Failure::outputMuted, "iPad의 기기 음량을 조금 높인 뒤 다시 시도하세요."},
        {Failure::busy, "iPad에서 다른 소리 기능이 사용 중입니다."},
        {Failure::unsupportedRoute,
         "iPad에서 Bluetooth·AirPlay·외장 오디오를 끄고 내장 마이크·스피커를 사용하세요."},
        {Failure::startDeadlineMissed,
         "iPad의 측정 예약 시각이 지나 오래된 소리를 재생하지 않았습니다."},
        {std::nullopt, "iPad에서 위치 측정을 완료하지 못했습니다."},
    };
    for (const auto& [failure, text] : cases) {
        EXPECT_EQ(acousticCalibrationFailureText(failure, "iPad"), text);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
