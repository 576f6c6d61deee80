// The room measurement inside the acoustic flows' controller, with recording
// pairing doubles: the iPhone and the speakers answer as the test tells them,
// on device clocks the controller keeps with them.
#include "app/model/acoustic/room_acoustic_measurement_flow.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tests/app/model/acoustic/acoustic_flows_rig.hpp"
#include "tests/core/room/room_test_values.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using Kind = ControlMessage::Kind;
using Phase = RoomAcousticMeasurementPhase;
using EmissionPhase = RoomAcousticSpeakerEmissionPhase;
using ReviewPhase = AdaptiveAcousticCorrectionReviewPhase;

// These texts are compared as whole strings with the published status, so a change of wording in
// the flow has to be made here as well.
constexpr const char* kNotReady =
    "준비된 iPhone 보정 센서와 공통 시계가 확인된 iPad 스피커가 필요합니다.";
constexpr const char* kTimedOut = "룸 측정 응답 시간이 지나 안전하게 중지했습니다.";
constexpr const char* kLost = "룸 측정 대상의 연결이 끊겨 안전하게 중지했습니다.";

// Collects the controls sent under the iPhone's message kind, in sending order. It filters by kind
// and Case and not by addressee, which is returned beside each control.
template <class Case>
std::vector<std::pair<DeviceID, Case>> phoneControls(const AcousticFlowsRig& rig) {
    std::vector<std::pair<DeviceID, Case>> out;
    for (const auto& [to, message] : rig.sent) {
        if (const auto* m = message.template getIf<Kind::roomAcousticMeasurement>()) {
            if (const auto* c = std::get_if<Case>(&m->payload.value)) out.emplace_back(to, *c);
        }
    }
    return out;
}

// The counterpart for the speakers' emission messages. The two kinds have controls of the same
// names, so a test must pick the helper that fits the device it asks about.
template <class Case>
std::vector<std::pair<DeviceID, Case>> speakerControls(const AcousticFlowsRig& rig) {
    std::vector<std::pair<DeviceID, Case>> out;
    for (const auto& [to, message] : rig.sent) {
        if (const auto* m = message.template getIf<Kind::roomAcousticSpeakerEmission>()) {
            if (const auto* c = std::get_if<Case>(&m->payload.value)) out.emplace_back(to, *c);
        }
    }
    return out;
}

// The room messages in the order they went out, as "to:kind:case".
std::vector<std::string> roomTraffic(const AcousticFlowsRig& rig,
                                     const std::map<DeviceID, std::string>& names) {
    std::vector<std::string> out;
    for (const auto& [to, message] : rig.sent) {
        // The payload's variant index picks the name, so this array must keep the order of the
        // alternatives in both control types. A further alternative needs a further name, or the
        // index would run past the end.
        static constexpr const char* cases[] = {"prepare", "startAt", "cancel"};
        if (const auto* m = message.getIf<Kind::roomAcousticMeasurement>()) {
            // A preparation for the iPhone becomes "phone:prepare", a speaker's start
            // "left:emission.startAt". Looking the name up with at() throws for an addressee the
            // test did not name.
            out.push_back(names.at(to) + ":" + cases[m->payload.value.index()]);
        } else if (const auto* e = message.getIf<Kind::roomAcousticSpeakerEmission>()) {
            out.push_back(names.at(to) + ":emission." + cases[e->payload.value.index()]);
        }
    }
    return out;
}

// A complete world of two speakers and one iPhone that does not depend on a GoogleTest fixture.
// Tests with a table of cases can build a fresh one for each row, while RoomFlowTest inherits it
// for the rest.
struct RoomWorld {
    AcousticFlowsRig rig;
    DeviceID left = acousticDevice(1);
    DeviceID right = acousticDevice(2);
    // This speaker has a name but is not admitted by setUp. A test that wants a third speaker
    // admits number 4 itself and then gives its clock time to become usable.
    DeviceID middle = acousticDevice(4);
    DeviceID phone = acousticDevice(3);
    std::map<DeviceID, std::string> names{
        {left, "left"}, {right, "right"}, {middle, "middle"}, {phone, "phone"}};

    void setUp() {
        rig.admit(1, "Left iPad");
        rig.admit(2, "Right iPad");
        admitPhone();
        // The clocks need a few rounds before a flow may bind to them.
        rig.mainActor->advance(32s);
        // The iPhone needs a usable clock as much as the speakers do, because its start is bound
        // to a calibration of its own. ASSERT_TRUE returns without a value, so setUp has to stay
        // void.
        for (const auto& id : {left, right, phone}) {
            ASSERT_TRUE(rig.flows->usableDeviceClock(id, rig.mainActor->now()));
        }
    }

    // The iPhone as the reference sensor, able to measure rooms.
    void admitPhone() {
        // The iPhone joins as a calibration sensor and not as a display or speaker. The same roles
        // are requested, negotiated and marked ready, which takes its connection through to the
        // ready state.
        const DeviceSessionRoles roles = DeviceSessionRoles::calibrationSensor;
        DeviceSessionRequest request{Uuid::random(), phone, roles};
        PendingReceiver record{
            PairedPeer{phone, "Listening iPhone", {}, DirectionalSessionKeys(test::audioKey(), {})},
            nullptr,
            std::nullopt,
            ConnectionPolicy::automatic,
            std::nullopt,
            std::nullopt,
            LinkKind::other,
            StreamQualityProfile::automatic,
            DeviceSessionConnectionState(request)};
        record.connectionState.beginConfiguring();
        record.connectionState.negotiate(roles);
        record.connectionState.markReady(roles);
        ReceiverDescriptor descriptor;
        descriptor.id = phone;
        descriptor.name = "Listening iPhone";
        descriptor.capabilities.platform = DevicePlatform::iOS;
        // Version 1 is what lets this iPhone measure. A case further down sets 2 and expects the
        // start to be refused.
        descriptor.capabilities.roomAcousticMeasurementProtocolVersion = 1;
        record.descriptor = descriptor;
        rig.pending.insert_or_assign(phone, std::move(record));
        rig.receivers.try_emplace(phone);
        // Readiness is kept apart from the connection: the permission and a valid microphone
        // profile are both needed. The refusal cases spoil one of them at a time, for instance by
        // lowering the sample rate from 48,000 to 8,000.
        ReferenceCalibrationSensorReadiness readiness;
        readiness.receiverID = phone;
        readiness.microphonePermissionGranted = true;
        readiness.microphoneProfile.routeKind = ReferenceMicrophoneRouteKind::builtIn;
        readiness.microphoneProfile.sampleRate = 48'000;
        readiness.microphoneProfile.channelCount = 1;
        readiness.microphoneProfile.routeRevision = Uuid::random();
        rig.sensorReadiness[phone] = readiness;
        // The session id comes from the stored record, since the local one was moved into the map
        // above. The clock has to be started under this id because the run's messages are bound to
        // the device's session.
        rig.flows->startDeviceClock(phone, rig.pending.at(phone).connectionState.request().id);
    }

    RoomAcousticMeasurementFlow& flow() { return rig.flows->roomAcousticMeasurement(); }
    const std::optional<ActiveHostRoomAcousticMeasurement>& run() const {
        return rig.flows->records().activeRoomAcousticMeasurement;
    }
    const std::string& status() const { return rig.state().roomAcousticMeasurementStatus; }
    // Needs an active run with a current request, as nothing is checked here. The request is
    // returned by value, so a test can keep it and answer with it after the run has ended.
    RoomAcousticMeasurementRequest currentRequest() const {
        return *run()->coordinator.currentRequest();
    }
    // Answers in the iPhone's name for whatever request is current at the moment of the call. A
    // late or foreign answer cannot be made this way, so those tests build the status themselves.
    void phoneSays(Phase phase, std::optional<RoomAcousticMeasurementFailure> failure = {}) {
        rig.flows->handleRoomAcousticMeasurementStatus(
            RoomAcousticMeasurementStatus::forRequest(1, currentRequest(), phase, failure), phone);
    }
    // Valid only between the iPhone's ready, which makes the flow prepare the speaker, and the end
    // of that speaker's turn. Before that there is no preparation to read.
    RoomAcousticSpeakerEmissionPrepare heldPrepare() const {
        return *run()->speakerEmissionPrepare;
    }
    // The preparation is passed in and not taken from the run. That lets a test answer for an
    // ended run, or alter the challenge first.
    RoomAcousticSpeakerEmissionReceipt receipt(
        const RoomAcousticSpeakerEmissionPrepare& prepare, EmissionPhase phase,
        std::optional<RoomAcousticSpeakerEmissionFailure> failure = std::nullopt) const {
        // Scheduled, started and completed carry times, while ready, rejected and cancelled leave
        // them empty. The observed start is given for started and completed alone, since a
        // scheduled sound has not been played.
        const bool timed = phase == EmissionPhase::scheduled || phase == EmissionPhase::started ||
                           phase == EmissionPhase::completed;
        // The target comes from the run's active start. Without a run or a start the value is 1,
        // which does not reach the receipt in the untimed phases.
        const std::uint64_t target =
            run() && run()->coordinator.activeStart()
                ? run()->coordinator.activeStart()->targetHostEmissionTimeNanoseconds
                : 1;
        // For a target T the receipt gives T as host time and T + 40,000,000 ns as the speaker's
        // own time. The observed start is that same value, so the sound is reported as exactly on
        // time.
        return RoomAcousticSpeakerEmissionReceipt::forPrepare(
            prepare, phase, AcousticAudioRouteKind::builtIn, 48'000, 1,
            timed ? std::optional<std::uint64_t>(target) : std::nullopt,
            timed ? std::optional<std::uint64_t>(target + 40'000'000) : std::nullopt,
            phase == EmissionPhase::started || phase == EmissionPhase::completed
                ? std::optional<std::uint64_t>(target + 40'000'000)
                : std::nullopt,
            failure);
    }
    void speakerSays(EmissionPhase phase,
                     std::optional<RoomAcousticSpeakerEmissionFailure> failure = std::nullopt) {
        // The preparation is copied before the call because the handler may end the run or move it
        // on, while the sender's id is still needed.
        const auto prepare = heldPrepare();
        rig.flows->handleRoomAcousticSpeakerEmissionReceipt(receipt(prepare, phase, failure),
                                                            prepare.speakerDeviceID);
    }
    // One speaker from the iPhone's ready to the report.
    void measureCurrentSpeaker() {
        // The order matters: the iPhone's ready brings the speaker's preparation, and the
        // speaker's ready brings both starts. The receipts for scheduled and later phases take
        // their target from that start.
        phoneSays(Phase::ready);
        speakerSays(EmissionPhase::ready);
        speakerSays(EmissionPhase::scheduled);
        phoneSays(Phase::measuring);
        speakerSays(EmissionPhase::started);
        speakerSays(EmissionPhase::completed);
        phoneSays(Phase::analyzing);
        phoneSays(Phase::completed);
        // The report is built from the current request before the handler runs. Handling it moves
        // the run on to the next speaker or ends it, so calling this method again measures the
        // next one.
        rig.flows->handleRoomAcousticMeasurementReport(test::validRoomReport(currentRequest()),
                                                       phone);
    }
    // A run over both speakers, ended with their proposals.
    std::vector<DeviceID> completeRun() {
        // Needs exactly the two speakers that setUp admits, one call for each. The returned order
        // is the order of measurement, which the tests use to tell the first proposal's speaker
        // from the second's.
        flow().start(false);
        const auto order = rig.flows->audioReadySpeakerReceiverIDs();
        measureCurrentSpeaker();
        measureCurrentSpeaker();
        return order;
    }
    RoomAcousticCorrections& corrections() { return rig.flows->roomCorrections(); }
    std::string roomEQ() const { return roomCorrectionStatusText(rig.state()); }
};

// GoogleTest calls SetUp, which hands over to the world's own setUp. The members of RoomWorld can
// then be used directly in the tests.
struct RoomFlowTest : ::testing::Test, RoomWorld {
    void SetUp() override { setUp(); }
};

TEST_F(RoomFlowTest, NodesSpreadTheSpeakersEvenlyWithFreshRoutesAndKnownPlacements) {
    rig.admit(4, "Middle iPad");
    // The new speaker's clock starts from nothing and needs its rounds before the flow can count
    // the speaker in.
    rig.mainActor->advance(32s);
    rig.placementRevisions[right] = 7;
    flow().start(false);
    ASSERT_TRUE(run());
    const auto order = rig.flows->audioReadySpeakerReceiverIDs();
    ASSERT_EQ(order.size(), 3u);
    std::set<Bytes> fingerprints;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const SpeakerNode& node = run()->speakers.at(order[i]);
        // Three speakers stand at -1, 0 and 1 m in the order of measurement, all at the same depth
        // and height. No real positions are given to the flow here, so these are its evenly spread
        // defaults.
        EXPECT_DOUBLE_EQ(node.position.xMeters, -1.0 + static_cast<double>(i)) << i;
        EXPECT_EQ(node.position.yMeters, 0);
        EXPECT_EQ(node.position.zMeters, 0.5);
        // Right has the revision set above, and the other two fall back to 1.
        EXPECT_EQ(node.placementRevision, order[i] == right ? 7u : 1u);
        EXPECT_EQ(node.kind, AcousticSpeakerDeviceKind::iPadRemote);
        EXPECT_EQ(node.routeFingerprint.size(), 16u);
        fingerprints.insert(node.routeFingerprint);
        EXPECT_EQ(node.capabilities.maximumCorrectionBoostDB, 0.5);
        EXPECT_EQ(node.timing.confidence, 0.5);
        EXPECT_EQ(run()->coordinator.requests()[i].speakerDeviceID, order[i]);
    }
    // A set keeps equal values once, so three entries prove that no two speakers share a route
    // fingerprint.
    EXPECT_EQ(fingerprints.size(), 3u);
}

TEST_F(RoomFlowTest, OneSpeakerStandsInTheMiddle) {
    // Without an audio session token Right no longer counts as a speaker ready for sound, although
    // it stays connected. The run then has a single node, which goes to 0 and not to the left end
    // of the spread.
    rig.pending.at(right).audioSessionToken.reset();
    flow().start(false);
    ASSERT_TRUE(run());
    ASSERT_EQ(run()->speakers.size(), 1u);
    EXPECT_EQ(run()->speakers.at(left).position.xMeters, 0);
}

TEST_F(RoomFlowTest, TheStartAsksTheIPhoneFirstAndNamesItAsTheFlagSays) {
    struct Case {
        bool automatic;
        const char* status;
    };
    // Both rounds use the same world, so the sent messages are cleared at the top and the run is
    // stopped at the bottom. A run left over from the manual round would stand in the way of the
    // automatic one.
    for (const Case& c :
         {Case{false, "Listening iPhone에서 마이크 측정을 허용해 주세요."},
          Case{true, "주기 룸 점검을 위해 Listening iPhone에서 마이크 측정을 허용해 주세요."}}) {
        rig.sent.clear();
        flow().start(c.automatic);
        ASSERT_TRUE(run());
        EXPECT_EQ(run()->isAutomaticMaintenance, c.automatic);
        EXPECT_EQ(status(), c.status);
        // One message in all: no speaker hears of the measurement until the iPhone has agreed to
        // it.
        EXPECT_EQ(roomTraffic(rig, names), std::vector<std::string>{"phone:prepare"});
        const auto prepares = phoneControls<RoomAcousticMeasurementControl::Prepare>(rig);
        EXPECT_EQ(prepares.at(0).second.request.speakerDeviceID,
                  rig.flows->audioReadySpeakerReceiverIDs().front());
        flow().stop(true, std::nullopt);
    }
}

TEST_F(RoomFlowTest, TheStartIsRefusedWithoutAReadySensorOrWhileAnotherFlowRuns) {
    struct Case {
        const char* what;
        std::function<void(RoomWorld&)> edit;
    };
    const Case cases[] = {
        {"no microphone permission",
         [](RoomWorld& t) { t.rig.sensorReadiness[t.phone].microphonePermissionGranted = false; }},
        {"no valid microphone profile",
         [](RoomWorld& t) { t.rig.sensorReadiness[t.phone].microphoneProfile.sampleRate = 8000; }},
        {"room protocol 2",
         [](RoomWorld& t) {
             t.rig.pending.at(t.phone)
                 .descriptor->capabilities.roomAcousticMeasurementProtocolVersion = 2;
         }},
        {"no readiness", [](RoomWorld& t) { t.rig.sensorReadiness.clear(); }},
        {"sound on",
         [](RoomWorld& t) {
             t.rig.publisher.publish([](HostPublishedState& s) { s.programAudioEnabled = true; });
         }},
        {"camera calibration", [](RoomWorld& t) { t.rig.cameraCalibration = true; }},
    };
    // Each row gets a fresh world, since the edits would otherwise pile up and a later refusal
    // could stem from an earlier row.
    for (const Case& c : cases) {
        RoomWorld t;
        t.setUp();
        c.edit(t);
        // Clearing what setUp sent makes the last check mean that the refused start itself sent
        // nothing.
        t.rig.sent.clear();
        t.flow().start(false);
        EXPECT_FALSE(t.run()) << c.what;
        EXPECT_EQ(t.status(), kNotReady) << c.what;
        EXPECT_TRUE(t.rig.sent.empty()) << c.what;
    }
}

TEST_F(RoomFlowTest, TwoSpeakersAreMeasuredInOrderOnOneCommonTargetAndEndInProposals) {
    flow().start(false);
    const auto order = rig.flows->audioReadySpeakerReceiverIDs();
    const DeviceID first = order[0];
    // The iPhone's ready is what sends the first speaker its preparation. The other speaker gets
    // none until its turn comes.
    phoneSays(Phase::ready);
    // The speaker's preparation carries its own session, token and clock.
    const auto prepares = speakerControls<RoomAcousticSpeakerEmissionControl::Prepare>(rig);
    ASSERT_EQ(prepares.size(), 1u);
    const auto& prepare = prepares[0].second.prepare;
    const auto clock = rig.flows->usableDeviceClock(first, rig.mainActor->now());
    EXPECT_EQ(prepares[0].first, first);
    EXPECT_TRUE(prepare.programAudioMustRemainMuted);
    EXPECT_TRUE(prepare.microphoneInputMustNeverBeMonitored);
    EXPECT_EQ(prepare.speakerAudioSessionToken, *rig.pending.at(first).audioSessionToken);
    EXPECT_EQ(prepare.speakerSessionID, rig.pending.at(first).connectionState.request().id);
    EXPECT_EQ(prepare.clockGeneration, clock->generation);
    EXPECT_EQ(prepare.clockCalibrationID, clock->calibrationID);
    EXPECT_EQ(status(), rig.flows->delegate().deviceDisplayName(first) +
                            " 내장 스피커의 측정음을 준비하는 중입니다.");

    // The 300 ms separate the speaker's ready from everything before it. The target below is right
    // only if it is counted from the moment of that ready and not from the start or from the
    // iPhone's answer.
    rig.mainActor->advance(300ms);
    const std::uint64_t readAt = rig.mainActor->now();
    speakerSays(EmissionPhase::ready);
    const auto phoneStarts = phoneControls<RoomAcousticMeasurementControl::StartAt>(rig);
    const auto speakerStarts = speakerControls<RoomAcousticSpeakerEmissionControl::StartAt>(rig);
    ASSERT_EQ(phoneStarts.size(), 1u);
    ASSERT_EQ(speakerStarts.size(), 1u);
    // Both devices get the same host instant, 1,250,000,000 ns after the ready. That is the 1.25 s
    // the status text announces.
    EXPECT_EQ(phoneStarts[0].second.start.targetHostEmissionTimeNanoseconds,
              readAt + 1'250'000'000u);
    EXPECT_EQ(speakerStarts[0].second.start.targetHostEmissionTimeNanoseconds,
              readAt + 1'250'000'000u);
    // The instant is shared but the clock is not: the iPhone's start names the iPhone's own
    // calibration, so that it can convert the target to its own time.
    EXPECT_EQ(phoneStarts[0].second.start.clockCalibrationID,
              rig.flows->usableDeviceClock(phone, readAt)->calibrationID);
    EXPECT_EQ(status(), "1.25초 뒤 " + rig.flows->delegate().deviceDisplayName(first) +
                            " 측정음을 재생합니다. iPhone을 움직이지 마세요.");
    speakerSays(EmissionPhase::scheduled);
    phoneSays(Phase::measuring);
    EXPECT_EQ(status(), rig.flows->delegate().deviceDisplayName(first) +
                            " 룸 응답 측정 중 · 원음은 iPhone 밖으로 전송되지 않습니다.");
    speakerSays(EmissionPhase::started);
    speakerSays(EmissionPhase::completed);
    EXPECT_EQ(status(), "측정음 출력 완료 · iPhone의 룸 응답 분석을 기다리는 중");
    phoneSays(Phase::analyzing);
    phoneSays(Phase::completed);
    rig.flows->handleRoomAcousticMeasurementReport(test::validRoomReport(currentRequest()), phone);
    EXPECT_EQ(status(), "다음 iPad 측정을 준비하는 중입니다.");
    // The report alone moves the run on: the next request is current and names the second speaker,
    // with no new start by the user.
    EXPECT_EQ(currentRequest().speakerDeviceID, order[1]);

    measureCurrentSpeaker();
    EXPECT_FALSE(run());
    EXPECT_EQ(status(),
              "iPad 2대의 룸 EQ 제안을 만들었습니다. 사용자 승인 전에는 적용하지 않습니다.");
    // Four messages for each speaker, with the iPhone ahead of the speaker at both steps. The list
    // holds no cancel, because a run that completes has nothing left to stop.
    EXPECT_EQ(roomTraffic(rig, names),
              (std::vector<std::string>{"phone:prepare", names[order[0]] + ":emission.prepare",
                                        "phone:startAt", names[order[0]] + ":emission.startAt",
                                        "phone:prepare", names[order[1]] + ":emission.prepare",
                                        "phone:startAt", names[order[1]] + ":emission.startAt"}));
    const auto& corrections = rig.flows->roomCorrections();
    ASSERT_EQ(corrections.pendingProposals().size(), 2u);
    EXPECT_EQ(corrections.pendingProposals()[0].speakerDeviceID, order[0]);
    EXPECT_EQ(corrections.reviews().size(), 2u);
    EXPECT_EQ(corrections.measuredSpeakers().size(), 2u);
    EXPECT_EQ(rig.state().pendingRoomAcousticCorrectionProposals.size(), 2u);
    EXPECT_EQ(rig.state().adaptiveAcousticCorrectionReviewPhase, ReviewPhase::awaitingUserApproval);
    // One completion is recorded for the whole run, not one for each speaker.
    EXPECT_EQ(rig.roomMeasurementCompletions, std::vector<bool>{false});
    EXPECT_TRUE(rig.cleanups.empty());
    // Nothing goes out at the end, and the watchdog is gone with the run.
    rig.mainActor->advance(20s);
    EXPECT_EQ(roomTraffic(rig, names).size(), 8u);
    EXPECT_FALSE(rig.flows->hasFlowTimeoutTask(FlowTimeoutSlot::roomAcousticMeasurement));
}

TEST_F(RoomFlowTest, TheIPhonesSilenceAfterThePrepareStopsTheRunAfterFifteenSeconds) {
    flow().start(false);
    // Checks at 14 s and at 16 s bracket the limit of 15 s without resting on the exact tick.
    rig.mainActor->advance(14s);
    EXPECT_TRUE(run());
    rig.mainActor->advance(2s);
    EXPECT_FALSE(run());
    EXPECT_EQ(status(), kTimedOut);
    // The iPhone is told to stop although it has not answered, since it may still be asking its
    // user for permission.
    EXPECT_EQ(phoneControls<RoomAcousticMeasurementControl::Cancel>(rig).size(), 1u);
}

// Nothing timed the speaker's ready: a speaker that never answered its
// preparation held the run, and with it every other flow, for good.
TEST_F(RoomFlowTest, ASpeakerThatNeverGetsReadyStopsTheRunAfterFifteenSeconds) {
    flow().start(false);
    phoneSays(Phase::ready);
    // The speaker is noted while the run holds the preparation, because the run is gone by the
    // time the cancel is checked.
    const DeviceID speaker = heldPrepare().speakerDeviceID;
    rig.mainActor->advance(14s);
    EXPECT_TRUE(run());
    rig.mainActor->advance(2s);
    EXPECT_FALSE(run());
    EXPECT_EQ(status(), kTimedOut);
    EXPECT_EQ(phoneControls<RoomAcousticMeasurementControl::Cancel>(rig).size(), 1u);
    const auto cancels = speakerControls<RoomAcousticSpeakerEmissionControl::Cancel>(rig);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].first, speaker);
    // A new measurement may start at once, which shows that the timeout released the flow and did
    // not just publish a text.
    EXPECT_TRUE(rig.flows->canStartRoomAcousticMeasurement());
}

TEST_F(RoomFlowTest, TheReportDeadlineFollowsTheTargetAndTheCapture) {
    flow().start(false);
    phoneSays(Phase::ready);
    speakerSays(EmissionPhase::ready);
    // 1.25 s lead, 4 s capture, 2 s grace.
    rig.mainActor->advance(7s);
    EXPECT_TRUE(run());
    rig.mainActor->advance(1500ms);
    EXPECT_FALSE(run());
    EXPECT_EQ(status(), kTimedOut);
}

// A clean-up of a participant left the run waiting for its deadline, holding
// every other flow and the maintenance.
TEST_F(RoomFlowTest, TheCleanUpOfTheIPhoneOrAMeasuredSpeakerStopsTheRun) {
    for (bool thePhone : {true, false}) {
        RoomWorld t;
        t.setUp();
        t.flow().start(false);
        t.phoneSays(Phase::ready);
        const DeviceID speaker = t.heldPrepare().speakerDeviceID;
        // The flag false means a clean-up and not the user's own disconnect. The distance
        // measurement outlasts such a clean-up until its deadline, whereas the room measurement
        // ends right here, whichever participant is lost.
        t.rig.flows->receiverEnded(thePhone ? t.phone : speaker, false);
        EXPECT_FALSE(t.run()) << thePhone;
        EXPECT_EQ(t.status(), kLost) << thePhone;
        // Both devices are sent a cancel, the lost one included, and the end of the run is counted
        // once.
        EXPECT_EQ(phoneControls<RoomAcousticMeasurementControl::Cancel>(t.rig).size(), 1u);
        EXPECT_EQ(speakerControls<RoomAcousticSpeakerEmissionControl::Cancel>(t.rig).size(), 1u);
        EXPECT_EQ(t.rig.roomMeasurementEnds, 1);
    }
}

TEST_F(RoomFlowTest, AStopCancelsBothDevicesAndWithoutARunOnlyPublishes) {
    // With no run there is nobody to cancel, yet the given text is still published.
    flow().stop(true, "중지");
    EXPECT_EQ(status(), "중지");
    EXPECT_TRUE(roomTraffic(rig, names).empty());
    flow().start(false);
    phoneSays(Phase::ready);
    const DeviceID speaker = heldPrepare().speakerDeviceID;
    flow().stop(true, "룸 측정을 중지했습니다.");
    EXPECT_FALSE(run());
    const auto traffic = roomTraffic(rig, names);
    // The last two messages are the cancels, the iPhone's first. Stepping back two entries is
    // sound because the two preparations are already in the list.
    EXPECT_EQ(std::vector<std::string>(traffic.end() - 2, traffic.end()),
              (std::vector<std::string>{"phone:cancel", names[speaker] + ":emission.cancel"}));
}

// The devices' answers to a stop (the iPhone's own cancelled, the speaker's
// cancelled receipt) and a completed receipt after the report disconnected
// their senders as forgeries.
TEST_F(RoomFlowTest, LateAnswersOfAnEndedRunAreDroppedWithoutAWord) {
    flow().start(false);
    phoneSays(Phase::ready);
    // Request and preparation are kept before the stop, since the helpers read them from the
    // active run and there is none afterwards.
    const auto request = currentRequest();
    const auto prepare = heldPrepare();
    flow().stop(true, "룸 측정을 중지했습니다.");
    rig.mainActor->advance(5s);
    rig.flows->handleRoomAcousticMeasurementStatus(
        RoomAcousticMeasurementStatus::forRequest(1, request, Phase::cancelled), phone);
    rig.flows->handleRoomAcousticSpeakerEmissionReceipt(receipt(prepare, EmissionPhase::cancelled),
                                                        prepare.speakerDeviceID);
    // Even a ready, which would start the sound in an active run, is dropped without a disconnect
    // while the ended run is remembered.
    rig.flows->handleRoomAcousticSpeakerEmissionReceipt(receipt(prepare, EmissionPhase::ready),
                                                        prepare.speakerDeviceID);
    EXPECT_TRUE(rig.cleanups.empty());
    EXPECT_EQ(status(), "룸 측정을 중지했습니다.");
    // After 15 s the run is forgotten: its messages are foreign again.
    rig.mainActor->advance(11s);
    rig.flows->handleRoomAcousticMeasurementStatus(
        RoomAcousticMeasurementStatus::forRequest(1, request, Phase::ready), phone);
    ASSERT_EQ(rig.cleanups.size(), 1u);
    EXPECT_EQ(rig.cleanups[0].second, "활성 룸 측정과 결속되지 않은 상태 응답을 차단했습니다.");
}

TEST_F(RoomFlowTest, ACompletedReceiptAfterTheReportIsDroppedAndTheRunGoesOn) {
    flow().start(false);
    phoneSays(Phase::ready);
    // Saved now because the report moves the run on to the next speaker, after which this
    // preparation is no longer the held one.
    const auto prepare = heldPrepare();
    speakerSays(EmissionPhase::ready);
    rig.flows->handleRoomAcousticMeasurementReport(test::validRoomReport(currentRequest()), phone);
    ASSERT_TRUE(run());
    // Report and receipt come from different devices, so either may arrive first. The late receipt
    // belongs to a speaker already measured and must neither disconnect it nor disturb the next
    // turn.
    rig.flows->handleRoomAcousticSpeakerEmissionReceipt(receipt(prepare, EmissionPhase::completed),
                                                        prepare.speakerDeviceID);
    EXPECT_TRUE(rig.cleanups.empty());
    EXPECT_TRUE(run());
    EXPECT_EQ(status(), "다음 iPad 측정을 준비하는 중입니다.");
}

TEST_F(RoomFlowTest, ForeignAnswersDisconnectTheirSender) {
    // Each row provokes one disconnect and names its reason. The participant flag adds a check
    // that the run ended with the text for a lost device.
    struct Case {
        const char* what;
        std::function<void(RoomWorld&)> act;
        const char* reason;
        // A disconnected participant takes the run with it.
        bool participant;
    };
    const Case cases[] = {
        {"a status while none runs",
         [](RoomWorld& t) {
             t.rig.flows->handleRoomAcousticMeasurementStatus(
                 RoomAcousticMeasurementStatus::forRequest(1, test::validRoomRequest(),
                                                           Phase::ready),
                 t.phone);
         },
         "활성 룸 측정과 결속되지 않은 상태 응답을 차단했습니다.", false},
        {"a receipt of another challenge",
         [](RoomWorld& t) {
             t.flow().start(false);
             t.phoneSays(Phase::ready);
             auto prepare = t.heldPrepare();
             // Everything but the challenge still fits the held preparation, so the challenge
             // alone makes the receipt foreign.
             prepare.challengeID = Uuid::random();
             t.rig.flows->handleRoomAcousticSpeakerEmissionReceipt(
                 t.receipt(prepare, EmissionPhase::ready), prepare.speakerDeviceID);
         },
         "활성 룸 측정과 결속되지 않은 스피커 응답을 차단했습니다.", true},
        {"a report from a speaker",
         [](RoomWorld& t) {
             // The content answers the current request correctly. What is wrong is the sender: a
             // speaker may not deliver the iPhone's report.
             t.flow().start(false);
             t.rig.flows->handleRoomAcousticMeasurementReport(
                 test::validRoomReport(t.currentRequest()), t.left);
         },
         "활성 룸 측정과 결속되지 않은 결과를 차단했습니다.", true},
        {"a report of another placement revision",
         [](RoomWorld& t) {
             t.flow().start(false);
             t.phoneSays(Phase::ready);
             t.speakerSays(EmissionPhase::ready);
             auto report = test::validRoomReport(t.currentRequest());
             // The report is bound to the right run and comes from the right device, but describes
             // another placement. It fails the check of its content, so its reason differs from
             // that of the foreign answers.
             report.placementRevision += 1;
             t.rig.flows->handleRoomAcousticMeasurementReport(report, t.phone);
         },
         "검증되지 않은 룸 음향 집계 결과를 차단했습니다.", false},
    };
    for (const Case& c : cases) {
        RoomWorld t;
        t.setUp();
        c.act(t);
        // Exactly one clean-up is expected: ending the run must not disconnect the other
        // participants as well.
        ASSERT_EQ(t.rig.cleanups.size(), 1u) << c.what;
        EXPECT_EQ(t.rig.cleanups[0].second, c.reason) << c.what;
        EXPECT_FALSE(t.run()) << c.what;
        if (c.participant) {
            EXPECT_EQ(t.status(), kLost) << c.what;
        }
    }
}

TEST_F(RoomFlowTest, ASecondReadyWhileAPrepareIsHeldStops) {
    flow().start(false);
    phoneSays(Phase::ready);
    // The first ready left a preparation held for the speaker. A second one would prepare the same
    // speaker again, so the flow stops the run and does not replace what it holds.
    phoneSays(Phase::ready);
    EXPECT_FALSE(run());
    EXPECT_EQ(status(), "현재 iPad의 오디오 세션 또는 공통 시계가 바뀌어 룸 측정을 중지했습니다.");
    // One cancel goes to the speaker, matching the one preparation it was sent.
    EXPECT_EQ(speakerControls<RoomAcousticSpeakerEmissionControl::Cancel>(rig).size(), 1u);
}

TEST_F(RoomFlowTest, FailuresEndTheRunWithTheDevicesTexts) {
    // Each row makes a device refuse or cancel and names the text expected from it. A text
    // starting with the particle "의 " is a suffix that needs the speaker's name in front.
    struct Case {
        std::function<void(RoomWorld&)> act;
        std::string text;
    };
    const std::vector<Case> cases = {
        {[](RoomWorld& t) { t.phoneSays(Phase::rejected, RoomAcousticMeasurementFailure::busy); },
         "iPhone에서 다른 카메라·마이크 기능을 사용 중입니다."},
        {[](RoomWorld& t) { t.phoneSays(Phase::cancelled); }, "iPhone에서 룸 측정을 중지했습니다."},
        {[](RoomWorld& t) {
             t.phoneSays(Phase::ready);
             t.speakerSays(EmissionPhase::rejected,
                           RoomAcousticSpeakerEmissionFailure::outputMuted);
         },
         "의 기기 음량을 조금 높인 뒤 다시 시도하세요."},
        {[](RoomWorld& t) {
             t.phoneSays(Phase::ready);
             t.speakerSays(EmissionPhase::cancelled);
         },
         "iPad에서 룸 측정음을 중지했습니다."},
    };
    for (const Case& c : cases) {
        RoomWorld t;
        t.setUp();
        t.flow().start(false);
        // The name is taken before the act, because the current request disappears with the run.
        const std::string first =
            t.rig.flows->delegate().deviceDisplayName(t.currentRequest().speakerDeviceID);
        c.act(t);
        EXPECT_FALSE(t.run()) << c.text;
        // For the muted speaker the expected text is its display name followed directly by the
        // suffix. The other texts are compared as they stand.
        const std::string expected = c.text.rfind("의 ", 0) == 0 ? first + c.text : c.text;
        EXPECT_EQ(t.status(), expected);
    }
}

// Computer sound started during a room measurement played into the iPhone's
// microphone.
TEST_F(RoomFlowTest, TheSoundIsBlockedWhileARoomMeasurementRuns) {
    EXPECT_EQ(rig.flows->programAudioStartBlocker(), std::nullopt);
    flow().start(false);
    // The blocker is a text for the user, and an empty optional means the sound may start. It has
    // to clear again with the stop, as the check after it confirms.
    EXPECT_EQ(rig.flows->programAudioStartBlocker(), "룸 음향 측정이 끝난 뒤 켜세요.");
    EXPECT_FALSE(rig.flows->canStartSpeakerTest());
    flow().stop(true, std::nullopt);
    EXPECT_EQ(rig.flows->programAudioStartBlocker(), std::nullopt);
    EXPECT_EQ(rig.roomMeasurementEnds, 1);
}

// Nothing filled the approvals: no correction was ever applied and the
// published proposals held maintenance back for good.
TEST_F(RoomFlowTest, ApprovalsAreBoundToTheSessionAndTheNextProposalIsPresented) {
    const auto order = completeRun();
    EXPECT_EQ(roomEQ(), "룸 EQ 제안 검토 대기 · 사용자 승인 전에는 적용하지 않습니다.");
    // A copy, taken while the proposal is still pending. Approval removes it from the list, yet
    // its revision and curve are needed below to check the correction made from it.
    const auto firstProposal = corrections().pendingProposals().at(0);
    EXPECT_EQ(corrections().approve(order[0]),
              rig.flows->delegate().deviceDisplayName(order[0]) + "의 룸 EQ 제안을 승인했습니다.");
    EXPECT_EQ(rig.state().approvedRoomAcousticCorrectionCount, 1);
    ASSERT_EQ(rig.state().pendingRoomAcousticCorrectionProposals.size(), 1u);
    EXPECT_EQ(rig.state().pendingRoomAcousticCorrectionProposals[0].speakerDeviceID, order[1]);
    // The second one is presented now.
    EXPECT_EQ(corrections().review().proposal()->speakerDeviceID, order[1]);
    EXPECT_EQ(roomEQ(), "룸 EQ 제안 검토 대기 · 사용자 승인 전에는 적용하지 않습니다.");
    // The approval is stored with the speaker's session id at that moment, and later validity
    // checks compare against it.
    EXPECT_EQ(corrections().authorizedSessionIDs().at(order[0]),
              rig.pending.at(order[0]).connectionState.request().id);

    // One proposal is left, so approveAll adds it to the earlier approval and the count goes from
    // 1 to 2.
    corrections().approveAll();
    EXPECT_EQ(rig.state().approvedRoomAcousticCorrectionCount, 2);
    EXPECT_TRUE(rig.state().pendingRoomAcousticCorrectionProposals.empty());
    EXPECT_EQ(roomEQ(), "기존 룸 EQ 2대 유지 · 새 제안을 승인하기 전에는 바꾸지 않습니다.");
    EXPECT_TRUE(corrections().hasValidAuthorizedRoomCorrection(order[0]));

    const auto correction = corrections().programAudioRoomCorrection(order[0]);
    ASSERT_TRUE(correction);
    // The correction handed to the sound keeps the proposal's revision and carries its curve
    // reduced to five bands, with a transition of 3,000 ms.
    EXPECT_EQ(correction->revision, firstProposal.revision);
    EXPECT_EQ(correction->transitionMilliseconds, 3000);
    EXPECT_EQ(correction->equalizer, firstProposal.curve.legacyFiveBandProjection());
    EXPECT_NO_THROW(correction->validate());

    // A new device session of the speaker ends its approval's use.
    auto& record = rig.pending.at(order[0]);
    // The device stays the same, but its request gets a new id. The stored approval no longer
    // matches, so no correction is given out for this speaker.
    record.connectionState = DeviceSessionConnectionState(
        DeviceSessionRequest{Uuid::random(), order[0], DeviceSessionRoles::displayAndAudio});
    EXPECT_FALSE(corrections().hasValidAuthorizedRoomCorrection(order[0]));
    EXPECT_FALSE(corrections().programAudioRoomCorrection(order[0]));
    // A speaker without any record has no session to compare with, which counts as not authorized.
    rig.pending.erase(order[1]);
    EXPECT_FALSE(corrections().hasValidAuthorizedRoomCorrection(order[1]));
}

TEST_F(RoomFlowTest, ApprovalIsRefusedForAnUnmeasuredOrMovedSpeaker) {
    const auto order = completeRun();
    // The iPhone took part in the run but was not measured as a speaker, so it has no proposal to
    // approve.
    EXPECT_EQ(corrections().approve(phone),
              "승인할 룸 EQ 제안이 없는 기기입니다. 먼저 룸 측정을 하세요.");
    // The run measured revision 1, the default. Raising it to 2 makes the proposal describe a
    // place where the speaker no longer stands.
    rig.placementRevisions[order[0]] = 2;
    EXPECT_EQ(corrections().approve(order[0]),
              rig.flows->delegate().deviceDisplayName(order[0]) +
                  "의 배치가 측정 뒤에 바뀌어 룸 EQ 제안을 승인하지 않았습니다. 다시 측정하세요.");
    EXPECT_EQ(rig.state().approvedRoomAcousticCorrectionCount, 0);
    // The refusal takes nothing away: both proposals are still pending, so approveAll below meets
    // the moved speaker again.
    EXPECT_EQ(rig.state().pendingRoomAcousticCorrectionProposals.size(), 2u);

    // All at once: the moved one's refusal is said beside the other's approval.
    const auto name = [&](const DeviceID& id) {
        return rig.flows->delegate().deviceDisplayName(id);
    };
    // Both ids are copied before approveAll changes the list they come from.
    const auto first = corrections().pendingProposals().at(0).speakerDeviceID;
    const auto second = corrections().pendingProposals().at(1).speakerDeviceID;
    const std::string refused =
        "의 배치가 측정 뒤에 바뀌어 룸 EQ 제안을 승인하지 않았습니다. 다시 측정하세요.";
    const std::string approved = "의 룸 EQ 제안을 승인했습니다.";
    // The answer joins one sentence for each proposal with a space, in the order in which they
    // were pending. Comparing with order[0] decides which of the two is the refusal.
    EXPECT_EQ(corrections().approveAll(), name(first) + (first == order[0] ? refused : approved) +
                                              " " + name(second) +
                                              (second == order[0] ? refused : approved));
    EXPECT_EQ(rig.state().approvedRoomAcousticCorrectionCount, 1);
}

TEST_F(RoomFlowTest, ARejectedProposalGoesAndFlatStays) {
    const auto order = completeRun();
    corrections().reject(order[0]);
    EXPECT_EQ(rig.state().pendingRoomAcousticCorrectionProposals.size(), 1u);
    // With one proposal rejected the review goes on to the other, so the phase is still awaiting
    // approval.
    EXPECT_EQ(corrections().review().phase(), ReviewPhase::awaitingUserApproval);
    corrections().rejectAll();
    EXPECT_TRUE(rig.state().pendingRoomAcousticCorrectionProposals.empty());
    EXPECT_EQ(roomEQ(), "룸 EQ 제안을 사용하지 않고 Flat 상태를 유지합니다.");
    EXPECT_EQ(rig.state().approvedRoomAcousticCorrectionCount, 0);
    // With nothing pending, rejectAll changes nothing and answers with a text of its own.
    EXPECT_EQ(corrections().rejectAll(), "승인을 기다리는 룸 EQ 제안이 없습니다.");
}

// An approval outlived its speaker's move: only the session was compared.
TEST_F(RoomFlowTest, AMoveDropsTheSpeakersApprovalAndInvalidatesItsReview) {
    const auto order = completeRun();
    corrections().approveAll();
    // The speaker was measured and approved at revision 1 and now stands at 2. Its session is
    // unchanged, so the move itself has to withdraw the approval.
    corrections().speakerMoved(order[1], 2);
    EXPECT_EQ(rig.state().approvedRoomAcousticCorrectionCount, 1);
    EXPECT_FALSE(corrections().hasValidAuthorizedRoomCorrection(order[1]));
    // The review stays in the map with the phase invalidated, so the speaker is still known as one
    // that was measured. The other speaker's approval is untouched, which leaves a count of 1.
    EXPECT_EQ(corrections().reviews().at(order[1]).phase(), ReviewPhase::invalidated);
    EXPECT_EQ(roomEQ(), "기존 룸 EQ 1대 유지 · 새 제안을 승인하기 전에는 바꾸지 않습니다.");
}

TEST_F(RoomFlowTest, TheUsersDisconnectAndTheModelsStopDropApprovals) {
    const auto order = completeRun();
    corrections().approve(order[0]);
    // The user's disconnect, marked by true, drops this speaker's approval at once. The other
    // speaker's proposal survives and can still be approved.
    rig.flows->receiverEnded(order[0], true);
    EXPECT_EQ(rig.state().approvedRoomAcousticCorrectionCount, 0);
    EXPECT_EQ(rig.state().pendingRoomAcousticCorrectionProposals.size(), 1u);
    corrections().approve(order[1]);
    EXPECT_EQ(rig.state().approvedRoomAcousticCorrectionCount, 1);
    // Stopping the controller drops the remaining approval and returns the review to idle. The
    // text then asks for a new measurement, as it would with none ever made.
    rig.flows->stop();
    EXPECT_EQ(rig.state().approvedRoomAcousticCorrectionCount, 0);
    EXPECT_EQ(rig.state().adaptiveAcousticCorrectionReviewPhase, ReviewPhase::idle);
    EXPECT_EQ(roomEQ(), "룸 EQ 미적용 · iPhone 청취 위치 6대역 측정이 필요합니다.");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
