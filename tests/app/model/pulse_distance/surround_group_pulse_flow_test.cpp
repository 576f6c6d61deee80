/*
 * Drives the surround pulse flow through a whole exchange on a manual clock, with a fake host in
 * place of the real one. A test adds receivers to the rig and calls start, then answers the
 * prepares it finds there with hand-built receipts. The flow's messages, disconnects and status
 * texts land back in the rig, where they are compared exactly. Time moves only through the rig's
 * task runner, so timeouts and expiry are exact. The rig must be filled before start, and receipts
 * have to be built while a pulse is active, because they copy their identifiers from its prepares.
 * The last test exercises the store of cancelled bindings on its own, with explicit times.
 */
#include "app/model/acoustic/surround_group_pulse_flow.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tests/app/model/pulse_distance/flow_rig.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Kind = ControlMessageKind;
using Phase = SurroundGroupPulsePhase;
using Role = SurroundChannelRole;
using namespace std::chrono_literals;

// Member order matters: the flow is declared last, so it is destroyed before the delegate, record
// and rig it was built on. The delegate holds only a reference to the fixture and reads its fields
// at call time, so a test can change them between two calls.
class SurroundGroupPulseFlowTest : public ::testing::Test {
protected:
    // The host as the pulse sees it, from the fixture's fields and its rig.
    struct FakePulseDelegate final : SurroundGroupPulseFlow::Delegate {
        explicit FakePulseDelegate(SurroundGroupPulseFlowTest& t) : t(t) {}

        bool canStart() const override { return t.canStart; }
        // The speaker list comes from the order vector, not from the receivers map. A test can
        // therefore list an id that has no receiver, or leave a connected receiver out of the
        // group. A cleanup erases the receiver but leaves its id in this list.
        std::vector<DeviceID> audioReadySpeakers() const override { return t.rig.order; }
        std::optional<SurroundGroupPulseFlow::ReceiverBinding> receiverBinding(
            const DeviceID& id) const override {
            auto found = t.rig.receivers.find(id);
            if (found == t.rig.receivers.end()) return std::nullopt;
            return SurroundGroupPulseFlow::ReceiverBinding{found->second.deviceSessionID,
                                                           found->second.audioSessionToken};
        }
        // The time argument is ignored: a clock is usable exactly when the rig holds one for this
        // id and session. Tests make a clock stale by resetting it, not by letting time pass.
        std::optional<ClockSynchronizationUpdate> synchronizedUpdate(const DeviceID& id,
                                                                     const Uuid& session,
                                                                     std::uint64_t) const override {
            return t.rig.clockOf(id, session);
        }
        std::uint64_t now() const override { return t.rig.mainActor->now(); }
        // The rig drops messages to ids it no longer holds, so counts of sent messages cover
        // connected receivers only.
        void send(const DeviceID& to, ControlMessage m) override { t.rig.send(to, std::move(m)); }
        std::string displayName(const DeviceID& id) const override { return t.rig.nameOf(id); }
        void cleanupReceiver(const DeviceID& id, const std::string& reason) override {
            t.rig.cleanup(id, reason);
        }
        void publishStatus(const std::string& text) override { t.rig.statuses.push_back(text); }
        // Hands out the fixture's own slot by reference. What is stored there outlives the flow
        // object, so a test that rebuilds the flow has to reset it as well.
        std::optional<ActiveHostSurroundGroupPulse>& record() override { return t.record; }

        SurroundGroupPulseFlowTest& t;
    };

    test::FlowRig rig;
    bool canStart = true;
    std::optional<ActiveHostSurroundGroupPulse> record;
    FakePulseDelegate model{*this};
    std::shared_ptr<SurroundGroupPulseFlow> flow;

    // Also called by hand after a test replaces the rig, because a new rig has a new task runner
    // and an empty onCleanup.
    void SetUp() override {
        flow = SurroundGroupPulseFlow::create(*rig.mainActor, model);
        // As the model's cleanup does for a participant.
        rig.onCleanup = [this](const DeviceID& id) {
            // The rig has already erased the receiver when this runs. Without the participant
            // check, disconnecting a device outside the group would stop the pulse for everyone in
            // it.
            if (flow->isParticipant(id)) {
                flow->cancel(true, "동기화 펄스 대상의 연결이 끊겨 시험을 중지했습니다.");
            }
        };
    }

    std::vector<std::pair<DeviceID, SurroundGroupPulseControl>> controls() const {
        return rig.sentOf<Kind::surroundGroupPulse, SurroundGroupPulseControl>();
    }
    template <class Case>
    std::vector<std::pair<DeviceID, Case>> sentCases() const {
        std::vector<std::pair<DeviceID, Case>> out;
        for (const auto& [to, control] : controls()) {
            if (const auto* c = std::get_if<Case>(&control.value)) out.emplace_back(to, *c);
        }
        return out;
    }
    // Needs an active pulse, as active() is dereferenced unchecked. The result refers into the
    // pulse's own map, so a caller that needs the prepare after the pulse ends must copy it.
    const SurroundGroupPulsePrepare& prepareOf(const DeviceID& id) const {
        return flow->active()->prepares.at(id);
    }
    // Builds the answer a receiver would give to this prepare, filling in the times its phase
    // calls for. Ready, cancelled, rejected and failed receipts carry no target, and an observed
    // time only if the caller passes one.
    SurroundGroupPulseReceipt receipt(
        const SurroundGroupPulsePrepare& prepare, Phase phase,
        std::optional<std::uint64_t> observed = std::nullopt,
        std::optional<SurroundGroupPulseFailure> failure = std::nullopt) const {
        std::optional<std::uint64_t> target;
        std::optional<std::uint64_t> receiverTarget;
        if (phase == Phase::scheduled || phase == Phase::started || phase == Phase::completed) {
            // Uses the scheduled start once the coordinator has one. Before that a fixed 5 s value
            // stands in, so a receipt can be built for a pulse that was never scheduled.
            target = flow->active() &&
                             flow->active()->coordinator.targetHostPresentationTimeNanoseconds()
                         ? flow->active()->coordinator.targetHostPresentationTimeNanoseconds()
                         : std::optional<std::uint64_t>(5'000'000'000);
            // The host target is reused as it is, without applying the receiver's clock offset.
            receiverTarget = *target;
        }
        // By default the receiver starts exactly on target. Both phases are among those that set
        // target above, so the dereference is valid.
        if ((phase == Phase::started || phase == Phase::completed) && !observed) {
            observed = *target;
        }
        return SurroundGroupPulseReceipt::answering(prepare, phase, AcousticAudioRouteKind::builtIn,
                                                    48000, 0.5, target, receiverTarget, observed,
                                                    failure);
    }
    // Every participant reports ready: the start goes out.
    void allReady() {
        // Iterates over a copy, so the loop stays valid whatever handling a receipt does to the
        // active pulse.
        const auto prepares = flow->active()->prepares;
        for (const auto& [id, prepare] : prepares) {
            flow->handleReceipt(receipt(prepare, Phase::ready), id);
        }
    }
};

TEST_F(SurroundGroupPulseFlowTest, SpeakersTakeTheChannelRolesInSpeakerOrder) {
    struct Case {
        int speakers;
        std::vector<Role> roles;
    };
    const Case cases[] = {
        {2, {Role::frontLeft, Role::frontRight}},
        {3, {Role::frontLeft, Role::center, Role::frontRight}},
        {4, {Role::frontLeft, Role::frontRight, Role::surroundLeft, Role::surroundRight}},
    };
    for (const auto& c : cases) {
        // These three steps go together: the old flow was created on the runner that the new rig
        // replaces, so SetUp must build another before anything is started.
        rig = {};
        record.reset();
        SetUp();
        for (int i = 0; i < c.speakers; ++i) rig.add("iPad " + std::to_string(i + 1));
        flow->start(ReceiverSpeakerTestAuthorization::userInitiated);
        // Has to be fatal, since prepareOf below dereferences the active pulse.
        ASSERT_TRUE(flow->active()) << c.speakers;
        const auto prepares = sentCases<SurroundGroupPulseControl::Prepare>();
        ASSERT_EQ(prepares.size(), static_cast<std::size_t>(c.speakers));
        for (int i = 0; i < c.speakers; ++i) {
            const auto& id = rig.order[static_cast<std::size_t>(i)];
            const auto& prepare = prepareOf(id);
            const auto& receiver = rig.receivers.at(id);
            EXPECT_EQ(prepare.channelRole, c.roles[static_cast<std::size_t>(i)]) << c.speakers;
            // Session and clock ids are random for each receiver, so a prepare bound to the wrong
            // speaker fails here. The audio token is the same in every rig receiver, so its check
            // shows that the token is carried, not whose it is.
            EXPECT_EQ(prepare.sessionID, receiver.deviceSessionID);
            EXPECT_EQ(prepare.audioSessionToken, *receiver.audioSessionToken);
            EXPECT_EQ(prepare.clockGeneration, receiver.clock->generation);
            EXPECT_EQ(prepare.clockCalibrationID, receiver.clock->calibrationID);
            EXPECT_EQ(prepare.participantCount, c.speakers);
            EXPECT_EQ(prepare.frequencyHz, 880.0);
            EXPECT_EQ(prepare.durationMilliseconds, 80u);
            EXPECT_EQ(prepare.targetPeakDBFS, -30.0);
            EXPECT_TRUE(prepare.programAudioMustRemainMuted);
            EXPECT_TRUE(prepare.microphoneInputMustNeverBeMonitored);
        }
        EXPECT_EQ(rig.status(), "수신기 " + std::to_string(c.speakers) +
                                    "대의 오디오 엔진 준비 응답을 기다리는 중입니다.");
    }
}

TEST_F(SurroundGroupPulseFlowTest, RefusedStartsSendNothing) {
    canStart = false;
    rig.add("Left");
    rig.add("Right");
    flow->start(ReceiverSpeakerTestAuthorization::userInitiated);
    EXPECT_EQ(rig.status(),
              "공식 2대 또는 명시적으로 허용한 3·4대 Beta와 확인된 공통 시계가 필요합니다.");

    // The gate passed, but the middle speaker's clock has just gone stale.
    canStart = true;
    const auto middle = rig.add("Middle");
    rig.add("Far");
    // The receiver stays connected and only its clock is gone, so the refusal has to name this
    // speaker.
    rig.receivers.at(middle).clock.reset();
    flow->start(ReceiverSpeakerTestAuthorization::userInitiated);
    EXPECT_EQ(rig.status(), "Middle의 공통 시계를 다시 확인하는 중입니다.");
    EXPECT_FALSE(flow->active());

    // Five speakers get the five roles, which no pulse takes; one gets none.
    rig.order.push_back(DeviceID::random());
    // Middle still has no clock and the fifth id has no receiver at all, yet the status expected
    // is the one about the group. The group's size must win over those two gaps.
    rig.receivers.at(middle).clock.reset();
    flow->start(ReceiverSpeakerTestAuthorization::userInitiated);
    EXPECT_EQ(rig.status(), "동기화 펄스 그룹 구성이 올바르지 않습니다.");
    rig.order.resize(1);
    flow->start(ReceiverSpeakerTestAuthorization::userInitiated);
    EXPECT_EQ(rig.status(), "현재 기기 수의 서라운드 채널 배치를 만들지 못했습니다.");
    // The sent list is not cleared in this test, so this covers all four refused starts.
    EXPECT_TRUE(rig.sent.empty());
}

TEST_F(SurroundGroupPulseFlowTest, LastReadySchedulesOneCommonStartASecondAhead) {
    for (const auto* name : {"A", "B", "C"}) rig.add(name);
    flow->start(ReceiverSpeakerTestAuthorization::userInitiated);
    const auto prepares = flow->active()->prepares;
    flow->handleReceipt(receipt(prepares.at(rig.order[0]), Phase::ready), rig.order[0]);
    flow->handleReceipt(receipt(prepares.at(rig.order[1]), Phase::ready), rig.order[1]);
    EXPECT_EQ(rig.status(), "펄스 준비 2/3");
    EXPECT_TRUE(sentCases<SurroundGroupPulseControl::StartAt>().empty());
    // Separates the last ready from the start of the pulse. The common time must be 1 s after that
    // ready, which is 1.25 s after start, so a target counted from start would fail.
    rig.mainActor->advance(250ms);
    const auto now = rig.mainActor->now();
    flow->handleReceipt(receipt(prepares.at(rig.order[2]), Phase::ready), rig.order[2]);
    // The last ready publishes two texts in one call, and status() would show only the second.
    const std::vector<std::string> tail(rig.statuses.end() - 2, rig.statuses.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{
                  "펄스 준비 3/3", "모든 기기 준비 완료 · 1초 뒤 공통 시각에 예약 재생합니다."}));
    const auto starts = sentCases<SurroundGroupPulseControl::StartAt>();
    ASSERT_EQ(starts.size(), 3u);
    std::set<DeviceID> addressed;
    // Collecting the addressees in a set catches a receiver that is told twice while another is
    // left out: three messages would then give fewer than three ids.
    for (const auto& [to, start] : starts) {
        addressed.insert(to);
        EXPECT_EQ(start.start.targetHostPresentationTimeNanoseconds, now + 1'000'000'000);
        // The start must match the prepare of the receiver it was sent to, not merely one of the
        // group.
        EXPECT_TRUE(start.start.matches(prepares.at(to)));
    }
    EXPECT_EQ(addressed.size(), 3u);

    // A second ready after scheduling: the sender goes, and the pulse with it.
    flow->handleReceipt(receipt(prepares.at(rig.order[0]), Phase::ready), rig.order[0]);
    ASSERT_EQ(rig.cleanups.size(), 1u);
    EXPECT_EQ(rig.cleanups[0].reason, "허용되지 않은 동기화 펄스 상태 전이를 차단했습니다.");
    EXPECT_FALSE(flow->active());
    EXPECT_EQ(rig.status(), "동기화 펄스 응답 순서가 올바르지 않아 중지했습니다.");
    // The rig erases the sender before its cleanup hook runs, so a cancel sent from then on
    // reaches just the two that remain.
    EXPECT_EQ(sentCases<SurroundGroupPulseControl::Cancel>().size(), 2u);  // the others
}

TEST_F(SurroundGroupPulseFlowTest, FinishReportsTheRenderStartSpreadOnTheHostClock) {
    // Receiver clocks run 40 ms ahead, 25 ms behind and level with the host.
    const auto a = rig.add("A", 40e6);
    const auto b = rig.add("B", -25e6);
    const auto c = rig.add("C", 0);
    struct Case {
        bool everyoneStarts;
        std::string spread;
    };
    for (const auto& run : {Case{true, "0.400ms"}, Case{false, "미확인"}}) {
        flow->start(ReceiverSpeakerTestAuthorization::userInitiated);
        allReady();
        const auto prepares = flow->active()->prepares;
        // Host times of the three render starts. The earliest is A and the latest B, 400'000 ns
        // apart, which gives the expected 0.400ms. The map is keyed by random ids, so the order in
        // which receipts arrive varies and must not affect the result.
        const std::map<DeviceID, std::uint64_t> hostStarts{
            {a, 1'000'000'000}, {b, 1'000'400'000}, {c, 1'000'250'000}};
        for (const auto& [id, host] : hostStarts) {
            // Receivers report on their own clocks: A sends 1'040'000'000 and B 975'400'000.
            // Compared raw, those are 64.6 ms apart, so the expected spread is reached only by
            // mapping them back to host time.
            const auto observed = *flow->active()->clockMappings.at(id).receiverTime(host);
            // In the second run B completes without having reported a start. That is still
            // accepted, but the spread can no longer be stated.
            if (run.everyoneStarts || id != b) {
                flow->handleReceipt(receipt(prepares.at(id), Phase::started, observed), id);
            }
        }
        for (const auto& [id, host] : hostStarts) {
            // Completions carry the unconverted host time, even for the receivers with an offset.
            // The spread must come from the started receipts and ignore these values.
            flow->handleReceipt(receipt(prepares.at(id), Phase::completed, host), id);
        }
        EXPECT_FALSE(flow->active());
        EXPECT_EQ(rig.status(), "수신기 3대 예약 재생 완료 · 오디오 렌더 시작 편차 " + run.spread +
                                    " · 실제 음향 편차 미측정");
        EXPECT_TRUE(rig.cleanups.empty());
    }
    // A pulse that runs to completion ends without any cancel message, in both runs.
    EXPECT_TRUE(sentCases<SurroundGroupPulseControl::Cancel>().empty());
}

TEST_F(SurroundGroupPulseFlowTest, ReceiverReportsStopThePulseForEveryone) {
    const auto left = rig.add("Left");
    const auto right = rig.add("Right");
    struct Case {
        Phase phase;
        std::optional<SurroundGroupPulseFailure> failure;
        std::string status;
    };
    const Case cases[] = {
        {Phase::cancelled, std::nullopt, "수신 기기에서 동기화 펄스가 중지되었습니다."},
        {Phase::rejected, SurroundGroupPulseFailure::busy,
         "Right 동기화 펄스 실패: 다른 오디오 기능이 사용 중입니다."},
        {Phase::rejected, SurroundGroupPulseFailure::outputMuted,
         "Right 동기화 펄스 실패: 기기 음량이 너무 낮습니다."},
        {Phase::rejected, SurroundGroupPulseFailure::unsupportedRoute,
         "Right 동기화 펄스 실패: 내장 스피커가 아닌 출력 경로입니다."},
        {Phase::failed, SurroundGroupPulseFailure::startDeadlineMissed,
         "Right 동기화 펄스 실패: 공통 시작 시각을 놓쳤습니다."},
    };
    for (const auto& c : cases) {
        // Leaves only this round's cancels to be counted. The receivers stay connected from round
        // to round, so the same pair can start again.
        rig.sent.clear();
        flow->start(ReceiverSpeakerTestAuthorization::userInitiated);
        auto report = receipt(prepareOf(right), c.phase, std::nullopt, c.failure);
        // Every failure case reports the same route, so the differing texts must follow from the
        // failure code.
        if (c.failure) report.route = AcousticAudioRouteKind::bluetooth;
        flow->handleReceipt(report, right);
        EXPECT_FALSE(flow->active());
        EXPECT_EQ(rig.status(), c.status);
        std::set<DeviceID> told;
        for (const auto& [to, _] : sentCases<SurroundGroupPulseControl::Cancel>()) told.insert(to);
        // The receiver that reported the problem is told to cancel too, not only the other one.
        EXPECT_EQ(told, (std::set<DeviceID>{left, right}));
    }
    // Reporting a failure or a stop is legitimate, so it costs nobody the connection.
    EXPECT_TRUE(rig.cleanups.empty());
}

TEST_F(SurroundGroupPulseFlowTest, ForeignReceiptsDisconnectTheirSender) {
    const auto left = rig.add("Left");
    const auto right = rig.add("Right");
    const auto outsider = rig.add("Outsider");
    // The outsider stays connected but is no longer a speaker, so the pulse starts without it.
    rig.order.pop_back();
    flow->start(ReceiverSpeakerTestAuthorization::userInitiated);
    const auto prepare = prepareOf(left);
    struct Case {
        std::string what;
        DeviceID sender;
        std::function<void(SurroundGroupPulseReceipt&)> edit;
        std::string reason;
    };
    // Each case gets one check further than the one before. The first receipt also names Left
    // while coming from the outsider, so its reason shows that the field values are judged before
    // the sender. The second has valid values but still names Left. The third names its real
    // sender and fails on the session.
    const Case cases[] = {
        {"volume above 1", outsider, [](auto& r) { r.outputVolume = 1.5; },
         "올바르지 않은 동기화 펄스 응답을 차단했습니다."},
        {"forged receiver", outsider, [](auto&) {},
         "다른 기기를 사칭한 동기화 펄스 응답을 차단했습니다."},
        {"foreign session", outsider,
         [&](auto& r) {
             r.receiverID = outsider;
             r.sessionID = Uuid::random();
         },
         "현재 그룹과 일치하지 않는 동기화 펄스 응답을 차단했습니다."},
    };
    for (const auto& c : cases) {
        auto report = receipt(prepare, Phase::ready);
        c.edit(report);
        flow->handleReceipt(report, c.sender);
        ASSERT_FALSE(rig.cleanups.empty()) << c.what;
        EXPECT_EQ(rig.cleanups.back().reason, c.reason) << c.what;
        // The refusal has just erased the outsider from the rig, so it is connected again under
        // the same id for the next case.
        rig.receivers.emplace(outsider, test::FlowRig::Receiver{"Outsider"});
    }
    // The outsider's refusals leave the pulse running.
    EXPECT_TRUE(flow->active());
    // A participant's receipt for another session costs it its connection,
    // and its cleanup stops the pulse.
    auto stale = receipt(prepareOf(right), Phase::ready);
    stale.sessionID = Uuid::random();
    flow->handleReceipt(stale, right);
    EXPECT_EQ(rig.cleanups.back().reason,
              "현재 그룹과 일치하지 않는 동기화 펄스 응답을 차단했습니다.");
    EXPECT_FALSE(flow->active());
    // This text comes from the fixture's cleanup hook, which cancels the pulse because Right is a
    // participant.
    EXPECT_EQ(rig.status(), "동기화 펄스 대상의 연결이 끊겨 시험을 중지했습니다.");
}

TEST_F(SurroundGroupPulseFlowTest, LateReceiptsOfACancelledPulseAreDroppedFor15Seconds) {
    const auto left = rig.add("Left");
    rig.add("Right");
    flow->start(ReceiverSpeakerTestAuthorization::userInitiated);
    // Built before the cancel, while the prepare can still be read from the active pulse.
    const auto late = receipt(prepareOf(left), Phase::cancelled);
    flow->cancel(true, "사용자가 중지했습니다.");
    // 10 s after the cancel the binding is still remembered, so the receipt is ignored without
    // penalty. The further 6 s make it 16 s, past the 15 s limit, and the same receipt then counts
    // as foreign and disconnects its sender.
    rig.mainActor->advance(10s);
    flow->handleReceipt(late, left);
    EXPECT_TRUE(rig.cleanups.empty());
    rig.mainActor->advance(6s);
    flow->handleReceipt(late, left);
    ASSERT_EQ(rig.cleanups.size(), 1u);
    EXPECT_EQ(rig.cleanups[0].reason, "현재 그룹과 일치하지 않는 동기화 펄스 응답을 차단했습니다.");
}

TEST_F(SurroundGroupPulseFlowTest, TimeoutStopsOnlyThePulseItWasArmedFor) {
    rig.add("Left");
    rig.add("Right");
    flow->start(ReceiverSpeakerTestAuthorization::userInitiated);
    // The limit is 12 s: the pulse survives 11 s and is gone one second later.
    rig.mainActor->advance(11s);
    EXPECT_TRUE(flow->active());
    rig.mainActor->advance(1s);
    EXPECT_FALSE(flow->active());
    EXPECT_EQ(rig.status(), "동기화 펄스 응답 시간이 지나 안전하게 중지했습니다.");
    EXPECT_EQ(sentCases<SurroundGroupPulseControl::Cancel>().size(), 2u);

    // A pulse cancelled early, then a new one: the first one's 12 s pass
    // without touching the second.
    flow->start(ReceiverSpeakerTestAuthorization::userInitiated);
    flow->cancel(true, std::nullopt);
    rig.mainActor->advance(5s);
    flow->start(ReceiverSpeakerTestAuthorization::userInitiated);
    // Now 13 s have passed since the first start but only 8 s since the second, so the first
    // deadline is over and the second is not.
    rig.mainActor->advance(8s);
    EXPECT_TRUE(flow->active());
    // The one task left is the running pulse's own timeout; nothing of the cancelled pulse lingers
    // in the runner.
    EXPECT_EQ(rig.mainActor->pendingTaskCount(), 1u);

    // Cancelling with nothing running only words the status.
    flow->cancel(true, std::nullopt);
    // Counted after the real cancel above, so that its messages do not hide anything sent by the
    // idle ones below.
    const auto sent = rig.sent.size();
    const auto statuses = rig.statuses.size();
    flow->cancel(true, std::nullopt);
    EXPECT_EQ(rig.statuses.size(), statuses);
    flow->cancel(true, "중지");
    EXPECT_EQ(rig.status(), "중지");
    EXPECT_EQ(rig.sent.size(), sent);
}

TEST(CancelledSurroundPulseBindings, KeepsTheNewest32For15SecondsOfUptime) {
    CancelledSurroundPulseBindings bindings;
    // One more than the store keeps, so remembering them all must push out the oldest,
    // prepares[0], and leave prepares[1] at the front.
    std::vector<SurroundGroupPulsePrepare> prepares(33);
    for (auto& prepare : prepares) {
        prepare.receiverID = DeviceID::random();
        // One random value serves all four ids of a prepare, but it differs between prepares, so a
        // receipt can match only its own entry.
        prepare.groupID = prepare.pulseID = prepare.challengeID = prepare.sessionID =
            Uuid::random();
    }
    const std::uint64_t t0 = 100'000'000'000;
    bindings.remember(prepares, t0);
    ASSERT_EQ(bindings.entries().size(), 32u);
    EXPECT_EQ(bindings.entries().front().prepare, prepares[1]);
    const auto receiptOf = [](const SurroundGroupPulsePrepare& p) {
        return SurroundGroupPulseReceipt::answering(
            p, SurroundGroupPulsePhase::ready, AcousticAudioRouteKind::builtIn, 48000, 1,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    };
    EXPECT_FALSE(bindings.matches(receiptOf(prepares[0]), t0));
    // The limit is exclusive: one nanosecond short of 15 s still matches, and exactly 15 s,
    // checked below, does not.
    EXPECT_TRUE(bindings.matches(receiptOf(prepares[32]), t0 + 14'999'999'999));
    auto otherRole = receiptOf(prepares[32]);
    // All ids still match here, so the role must be part of the comparison.
    otherRole.channelRole = SurroundChannelRole::center;
    EXPECT_FALSE(bindings.matches(otherRole, t0));
    EXPECT_FALSE(bindings.matches(receiptOf(prepares[32]), t0 + 15'000'000'000));
    // All entries were remembered at t0 and so expire together; the store is empty after the
    // refused lookup, not just unable to match.
    EXPECT_TRUE(bindings.entries().empty());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
