// The host's distance flow as a tool drives it, against recording devices
// on virtual time: what the tool gives the flow (its devices, the session
// it names, a drawn clock binding, its runner's deadline) and what it gets
// back (the status lines, the refusals, one outcome). The flow's own rules
// are the model's tests.
#include "tools/host-cli/host_ranging_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/acoustic/acoustic_calibration_automatic_retry_policy.hpp"
#include "core/runtime/manual_task_runner.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;
using Phase = AcousticCalibrationPhase;
using Failure = AcousticCalibrationFailure;
using Control = AcousticCalibrationControl;

// Two devices that only record what the run sends them, with no sockets or receivers behind them.
// When the constructor returns, the run has started and sent its first prepares, so request() can
// be used at once. The callbacks capture `this`, so a rig has to stay where it was built.
struct Rig {
    Rig() {
        // The two tokens differ so that a request carrying the other device's token shows up in
        // the plan test.
        initiator = {DeviceID::random(), "Left", Bytes(16, 1),
                     [this](ControlMessage m) { sentTo(0, std::move(m)); }};
        responder = {DeviceID::random(), "Right", Bytes(16, 2),
                     [this](ControlMessage m) { sentTo(1, std::move(m)); }};
        run = HostRangingRun::create(runner, initiator, responder, session);
        run->onStatus = [this](const std::string& s) { statuses.push_back(s); };
        run->onRefusal = [this](const DeviceID& id, const std::string& reason) {
            refusals.emplace_back(id, reason);
        };
        run->onFinished = [this](const HostRangingRun::Outcome& o) { outcome = o; };
        runner->post([this] { run->start(); });
        runner->runUntilIdle();
    }

    void sentTo(int device, ControlMessage message) {
        sent[device].push_back(message.getIf<Kind::acousticCalibration>()->payload);
    }
    // Returns the newest prepare, which after a retry carries the new challenge and level. The
    // reference points into `sent`, where a later message can move the elements, so a value needed
    // across a retry must be copied first.
    const AcousticCalibrationRequest& request(int device) const {
        for (auto it = sent[device].rbegin(); it != sent[device].rend(); ++it) {
            if (auto* p = std::get_if<Control::Prepare>(&it->value)) return p->request;
        }
        throw std::logic_error("no prepare");
    }
    std::vector<Control::StartAt> starts(int device) const {
        std::vector<Control::StartAt> out;
        for (const auto& c : sent[device]) {
            if (auto* s = std::get_if<Control::StartAt>(&c.value)) out.push_back(*s);
        }
        return out;
    }
    // Each comparison adds 0 or 1, so this counts cancels over all attempts and not just the
    // current one.
    std::size_t cancels(int device) const {
        std::size_t n = 0;
        for (const auto& c : sent[device]) n += std::holds_alternative<Control::Cancel>(c.value);
        return n;
    }
    const HostRangingRun::Device& device(int i) const { return i == 0 ? initiator : responder; }

    // The report answers the device's newest request unless a challenge is given, which lets a
    // test send a late answer to an earlier attempt.
    void status(int from, Phase phase, std::optional<Failure> failure = std::nullopt,
                std::optional<Uuid> challenge = std::nullopt) {
        const auto& r = request(from);
        deliver(from, ControlMessage::make<Kind::acousticCalibrationStatus>(
                          AcousticCalibrationStatus{r.sessionID, challenge.value_or(r.challengeID),
                                                    device(from).id, phase, failure}));
    }
    // The message is handled on the runner, and everything it sets off has run when this returns,
    // so tests can check the results on the next line. The sender passed is always device(from),
    // whatever ID the message itself carries.
    void deliver(int from, ControlMessage message) {
        runner->post(
            [this, from, message = std::move(message)] { run->handle(message, device(from).id); });
        runner->runUntilIdle();
    }
    // An observation of a 2.5 m exchange on exact 48 kHz clocks, no latencies.
    AcousticCalibrationObservation observation(int from) const {
        const auto& r = request(from);
        const bool first = from == 0;
        // The chirps are planned 700 ms apart, which is 0.7 × 48000 = 33600 samples. The
        // initiator's 700 extra samples stand for the sound's way there and back: 700 / 48000 ×
        // 171.6 = 2.5025 m. The capture of 134400 samples lasts 2.8 s, in step with the host times
        // from 1.0 to 3.8 s.
        return {r.sessionID,
                r.challengeID,
                device(from).id,
                r.initiatorID,
                r.responderID,
                r.role,
                first ? 33600 + 700 : 33600,
                {48000, 0, 134400, 1'000'000'000, 3'800'000'000},
                {AcousticAudioRouteKind::builtIn, 0, 0},
                30,
                0.9};
    }
    void bothReady() {
        status(0, Phase::ready);
        status(1, Phase::ready);
    }

    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    Uuid session = Uuid::random();
    HostRangingRun::Device initiator;
    HostRangingRun::Device responder;
    std::shared_ptr<HostRangingRun> run;
    std::vector<Control> sent[2];
    std::vector<std::string> statuses;
    std::vector<std::pair<DeviceID, std::string>> refusals;
    std::optional<HostRangingRun::Outcome> outcome;
};

// Follows one attempt from plan to distance. Both devices share the session and challenge but get
// their own token and offset, and their sweeps run in opposite directions.
TEST(HostRangingRun, SendsThePlanAndStartsBothOnceReady) {
    Rig rig;
    const auto& a = rig.request(0);
    const auto& b = rig.request(1);
    EXPECT_EQ(a.sessionID, rig.session);
    EXPECT_EQ(b.sessionID, rig.session);
    EXPECT_EQ(a.challengeID, b.challengeID);
    EXPECT_EQ(a.sessionBindingToken, Bytes(16, 1));
    EXPECT_EQ(b.sessionBindingToken, Bytes(16, 2));
    EXPECT_EQ(a.emissionOffsetMilliseconds, 800u);
    EXPECT_EQ(b.emissionOffsetMilliseconds, 1500u);
    EXPECT_EQ(a.emittedChirp, (AcousticChirpSpecification{500, 3500, 180, -24}));
    EXPECT_EQ(b.emittedChirp, (AcousticChirpSpecification{3500, 500, 180, -24}));
    EXPECT_EQ(a.captureDurationMilliseconds, 2800u);

    rig.status(0, Phase::ready);
    EXPECT_EQ(rig.statuses.back(), "측정 준비 1/2대");
    EXPECT_TRUE(rig.starts(0).empty());
    // Nothing advances the time between this reading and the start, so the planned emission can be
    // compared exactly.
    const auto readAt = rig.runner->now();
    rig.status(1, Phase::ready);
    // The repeated ready must change nothing: the checks below still expect a single start for
    // each device.
    rig.status(1, Phase::ready);
    ASSERT_EQ(rig.starts(0).size(), 1u);
    ASSERT_EQ(rig.starts(1).size(), 1u);
    const auto first = rig.starts(0)[0].start.targetHostEmissionTimeNanoseconds;
    EXPECT_EQ(first, readAt + 1'500'000'000);
    // The gap between the start times equals the gap between the offsets in the requests, 1500 -
    // 800 = 700 ms.
    EXPECT_EQ(rig.starts(1)[0].start.targetHostEmissionTimeNanoseconds - first, 700'000'000u);
    // No device clock: each start carries a binding drawn for it.
    for (int device : {0, 1}) {
        const auto start = rig.starts(device)[0].start;
        EXPECT_FALSE(start.clockSessionID.isZero() || start.clockGeneration.isZero() ||
                     start.clockCalibrationID.isZero());
    }

    rig.deliver(0, ControlMessage::make<Kind::acousticCalibrationObservation>(rig.observation(0)));
    rig.deliver(1, ControlMessage::make<Kind::acousticCalibrationObservation>(rig.observation(1)));
    ASSERT_TRUE(rig.outcome && rig.outcome->succeeded);
    // This is 2.5025 m, which the status text rounds to 250 cm.
    EXPECT_NEAR(rig.outcome->estimate->distanceMeters, 700 / 48000.0 * 171.6, 1e-9);
    EXPECT_EQ(
        rig.statuses.back(),
        "기기 사이 거리 약 250 cm · 신뢰도 95% · 주변 소음·반사음 양호 · 좌우 방향은 카메라 또는 "
        "사용자 확인이 필요합니다. 이 결과는 룸 EQ가 아닙니다.");
    EXPECT_EQ(rig.cancels(0), 0u);
}

// A failure from either device restarts both with a new challenge and 3 dB more, and the third
// failure ends the run.
TEST(HostRangingRun, RetriesLouderThenGivesUpWithTheDevicesText) {
    Rig rig;
    // Copied and not held by reference, because the retry appends new requests to the list it
    // comes from.
    const auto firstChallenge = rig.request(0).challengeID;
    rig.bothReady();
    rig.status(1, Phase::failed, Failure::signalNotFound);
    EXPECT_EQ(rig.statuses.back(), "측정음이 약해 안전 범위에서 자동 재시도합니다 · 2/3단계");
    EXPECT_EQ(rig.request(0).emittedChirp.targetPeakDBFS, -21);
    // What one device emits the other has to detect, so the level must rise in both requests.
    EXPECT_EQ(rig.request(1).detectedChirp.targetPeakDBFS, -21);
    EXPECT_NE(rig.request(0).challengeID, firstChallenge);
    EXPECT_EQ(rig.cancels(0), 1u);
    // The other device answers our cancel of the old attempt: no mismatch,
    // nothing happens.
    rig.status(0, Phase::cancelled, std::nullopt, firstChallenge);
    EXPECT_FALSE(rig.outcome);
    EXPECT_TRUE(rig.refusals.empty());

    rig.bothReady();
    rig.status(0, Phase::failed, Failure::signalNotFound);
    EXPECT_EQ(rig.statuses.back(), "측정음이 약해 안전 범위에서 자동 재시도합니다 · 3/3단계");
    EXPECT_EQ(rig.request(1).emittedChirp.targetPeakDBFS, -18);
    // No ready comes before this failure, and it still counts as the third attempt's result.
    rig.status(0, Phase::failed, Failure::signalNotFound);
    ASSERT_TRUE(rig.outcome);
    EXPECT_FALSE(rig.outcome->succeeded);
    EXPECT_EQ(rig.outcome->attempts, 3);
    EXPECT_EQ(
        rig.statuses.back(),
        "Left에서 안전 최대 측정음도 찾지 못했습니다. 기기 시스템 음량을 높이고 두 기기의 거리를 "
        "줄인 뒤 다시 시도하세요.");
}

TEST(HostRangingRun, OneDeadlineForAllAttemptsThenBothAreCancelled) {
    Rig rig;
    // Uses up most of the time before the first failure. The retry then starts at 30 s, and the
    // run still ends by 35 s, so a new attempt does not renew the deadline.
    rig.runner->advance(30s);
    rig.bothReady();
    rig.status(0, Phase::failed, Failure::signalNotFound);
    ASSERT_FALSE(rig.outcome);
    rig.runner->advance(5s);
    ASSERT_TRUE(rig.outcome);
    EXPECT_EQ(rig.statuses.back(), "허용 또는 측정 시간이 지나 소리 위치 측정을 중지했습니다.");
    // One cancel ended the first attempt and one came with the deadline, the same for both
    // devices.
    EXPECT_EQ(rig.cancels(0), 2u);
    EXPECT_EQ(rig.cancels(1), 2u);
}

TEST(HostRangingRun, ARefusedStartEndsTheRunWithItsText) {
    std::optional<HostRangingRun::Outcome> outcome;
    auto runner = std::make_shared<ManualTaskRunner>();
    // The send callback is left empty and the same device is passed for both ends, so the run has
    // to refuse before it sends anything; hence the zero attempts below.
    const HostRangingRun::Device one{DeviceID::random(), "Left", Bytes(16, 1), {}};
    auto run = HostRangingRun::create(runner, one, one);
    // Set before start is posted, because this run finishes within start itself and would
    // otherwise report to nobody.
    run->onFinished = [&](const HostRangingRun::Outcome& o) { outcome = o; };
    runner->post([run] { run->start(); });
    runner->runUntilIdle();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->succeeded);
    EXPECT_EQ(outcome->attempts, 0);
    EXPECT_EQ(outcome->status, "양끝 두 기기의 현재 오디오 세션을 확인하지 못했습니다.");
    EXPECT_FALSE(run->running());
}

TEST(HostRangingRun, ReportsThatFailTheirCheckOrNameAnotherAreRefused) {
    Rig rig;
    const auto& r = rig.request(0);
    // A failed phase without a failure reason contradicts itself, so the report does not pass its
    // own check.
    rig.deliver(0, ControlMessage::make<Kind::acousticCalibrationStatus>(AcousticCalibrationStatus{
                       r.sessionID, r.challengeID, rig.initiator.id, Phase::failed, {}}));
    // The report is valid in itself but names the responder while the initiator sends it, which
    // the run notices by comparing it with the sender's ID.
    rig.deliver(0, ControlMessage::make<Kind::acousticCalibrationStatus>(AcousticCalibrationStatus{
                       r.sessionID, r.challengeID, rig.responder.id, Phase::ready, {}}));
    ASSERT_EQ(rig.refusals.size(), 2u);
    EXPECT_EQ(rig.refusals[0].second, "올바르지 않은 음향 측정 상태를 차단했습니다.");
    EXPECT_EQ(rig.refusals[1].second, "다른 기기의 음향 측정 상태를 차단했습니다.");
    // Refused reports do not end the run; it goes on waiting for proper ones.
    EXPECT_FALSE(rig.outcome);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
