/*
 * Drives the listener localization over a recording rig, from the microphone requests to the
 * published direction. A run asks each participant to prepare, sends the begin messages when the
 * last one is ready, and ends when the last arrival is in, or earlier by a failure, a timeout, a
 * cancel or a moved device. Its state is the record in the rig, which flow and tests share: an
 * empty record means that no run is on. The result of a run also feeds the stored cue profile,
 * which picks the sound asked for next time. Reports of device moves raise a placement revision
 * that ties arrivals to the position they were measured in.
 */
#include "app/model/acoustic/listener_localization_flow.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/settings/user_defaults.hpp"
#include "tests/app/model/pulse_distance/flow_rig.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;
using Control = ListenerLocalizationControl;
using Phase = ListenerLocalizationPhase;
using Failure = ListenerLocalizationFailure;
using Cue = ListenerAcousticCue;

// The listener localization over the recording rig: every message, clean-up
// and status line, the stored cue profiles and the published estimate.
struct ListenerRig : test::FlowRig {
    // The model as the flow sees it, from the rig's fields.
    struct FakeListenerDelegate final : ListenerLocalizationFlow::Delegate {
        explicit FakeListenerDelegate(ListenerRig& rig) : rig(rig) {}

        bool canStart() const override { return rig.canStart; }
        std::vector<DeviceID> participants() const override { return rig.order; }
        // The order list and the receiver records are separate, so a listed device can lack a
        // record. It then has no session, and the start is refused.
        std::optional<Uuid> deviceSession(const DeviceID& id) const override {
            auto found = rig.receivers.find(id);
            if (found == rig.receivers.end()) return std::nullopt;
            return found->second.deviceSessionID;
        }
        std::optional<ClockSynchronizationUpdate> synchronizedUpdate(const DeviceID& id,
                                                                     const Uuid& session,
                                                                     std::uint64_t) const override {
            return rig.clockOf(id, session);
        }
        std::uint64_t now() const override { return rig.mainActor->now(); }
        void send(const DeviceID& to, ControlMessage m) override {
            rig.FlowRig::send(to, std::move(m));
        }
        std::string displayName(const DeviceID& id) const override { return rig.nameOf(id); }
        void cleanupReceiver(const DeviceID& id, const std::string& reason) override {
            rig.cleanup(id, reason);
        }
        void publishStatus(const std::string& text) override { rig.statuses.push_back(text); }
        void publishEstimate(const std::optional<ListenerLocalizationEstimate>& e) override {
            rig.estimate = e;
        }
        // Hands out the rig's own field, so the flow's changes to the run show up in the tests at
        // once, and a test can read the IDs the flow made up for the run.
        std::optional<ActiveHostListenerLocalization>& record() override { return rig.record; }
        UserDefaults& defaults() override { return rig.defaults; }
        void moveAccepted(const DeviceID& id, std::uint64_t revision) override {
            rig.moves.emplace_back(id, revision);
        }

        ListenerRig& rig;
    };

    // The delegate is built by its member initialiser before this body runs, and the base class
    // has already set up mainActor, so both can be handed over here.
    ListenerRig() { flow = ListenerLocalizationFlow::create(*mainActor, model); }

    // The last status line, and a receiver's status of the running attempt.
    using test::FlowRig::status;

    // Picks the sent localization messages that carry one kind of payload, with their receivers,
    // in the order in which they were sent. Tests rely on that order when they index the result,
    // as the timeout test does with its third cancel.
    template <class Payload>
    std::vector<std::pair<DeviceID, Payload>> controls() const {
        std::vector<std::pair<DeviceID, Payload>> out;
        for (const auto& [to, control] : sentOf<Kind::listenerLocalization, Control>()) {
            if (const auto* p = std::get_if<Payload>(&control.value)) out.emplace_back(to, *p);
        }
        return out;
    }
    // Needs a running attempt that includes this device: without a record the access is undefined,
    // and an unknown ID makes at() throw. The reference points into the record, so it must not be
    // kept past the end of the run.
    const ListenerMicrophoneCaptureRequest& capture(const DeviceID& id) const {
        return record->captureRequests.at(id);
    }
    // This overload would hide the base class's status() without arguments, which is why the
    // using-declaration above is there. The IDs are copied from the current request, so the report
    // must be built while its run is on.
    ListenerLocalizationStatus status(const DeviceID& id, Phase phase,
                                      std::optional<Failure> failure = std::nullopt) const {
        const auto& c = capture(id);
        return {c.localization.sessionID,
                c.localization.challengeID,
                c.deviceSessionID,
                id,
                phase,
                failure};
    }
    // An arrival `milliseconds` after 1 s on the common clock, clean and sure.
    ListenerArrivalObservation arrival(const DeviceID& id, double milliseconds,
                                       double clockUncertainty = 0.1) const {
        // Takes its IDs and the placement revision from the request, so the flow accepts it unless
        // a test changes a field. The offset must not be negative, because it is cast to an
        // unsigned number; 2 ms give 1,002,000,000 ns.
        const auto& c = capture(id);
        ListenerArrivalObservation o;
        o.sessionID = c.localization.sessionID;
        o.challengeID = c.localization.challengeID;
        o.deviceSessionID = c.deviceSessionID;
        o.clockCalibrationID = c.clockCalibrationID;
        o.microphoneID = id;
        o.arrivalMasterTimeNanoseconds =
            1'000'000'000 + static_cast<std::uint64_t>(milliseconds * 1'000'000);
        o.placementRevision = c.placementRevision;
        o.inputLatencyMilliseconds = 0;
        o.signalToNoiseRatioDB = 30;
        o.onsetConfidence = 0.9;
        o.peakDBFS = -12;
        o.clockConfidence = 0.9;
        o.clockUncertaintyMilliseconds = clockUncertainty;
        return o;
    }
    // The ready of the last device also makes the flow send the begin messages, so after this call
    // the run waits for arrivals.
    void readyAll() {
        for (const auto& id : order) flow->handleStatus(status(id, Phase::ready), id);
    }
    // The defaults describe a move that is accepted when the revision is the next one: turned by
    // 20 degrees and still for 2000 ms. Tests change one value at a time to find the limits.
    SpeakerPlacementMotionReport motion(const DeviceID& id, std::uint64_t revision,
                                        std::int64_t stableMilliseconds = 2000,
                                        double attitude = 20) const {
        return {receivers.at(id).deviceSessionID,
                {id, revision, attitude, 0.0, 0.0, stableMilliseconds, true}};
    }
    // The key is made from the participants, so the receivers have to be added before a profile is
    // stored or read.
    void storeProfile(std::vector<ListenerCuePerformance> performances) {
        saveListenerCueProfile(defaults, {std::move(performances)}, listenerCueProfileKey(order));
    }
    ListenerAdaptiveCueProfile storedProfile() const {
        return loadListenerCueProfile(defaults, listenerCueProfileKey(order));
    }

    bool canStart = true;
    InMemoryUserDefaults defaults;
    std::optional<ActiveHostListenerLocalization> record;
    std::optional<ListenerLocalizationEstimate> estimate;
    // Moves the flow has accepted, with the new revision; rejected and unsettled reports leave no
    // entry.
    std::vector<std::pair<DeviceID, std::uint64_t>> moves;
    FakeListenerDelegate model{*this};
    // Declared after the delegate, record and defaults it works with, so the rig lets go of the
    // flow before they are destroyed.
    std::shared_ptr<ListenerLocalizationFlow> flow;
};

// The first ID sorts after the second and both are written in upper case, so one expected key
// covers sorting and case. The same devices thus find their profile again in whatever order they
// are listed.
TEST(ListenerCueProfile, KeyIsLowerCaseSortedAndOrderFree) {
    const DeviceID a{*Uuid::parse("B0000000-0000-4000-8000-00000000000A")};
    const DeviceID b{*Uuid::parse("A0000000-0000-4000-8000-00000000000B")};
    const std::string expected =
        "Quorvel.Host.ListenerCueProfile.a0000000-0000-4000-8000-00000000000b."
        "b0000000-0000-4000-8000-00000000000a";
    EXPECT_EQ(listenerCueProfileKey({a, b}), expected);
    EXPECT_EQ(listenerCueProfileKey({b, a}), expected);
}

TEST(ListenerCueProfile, UnreadableDataIsAnEmptyProfileAndStaysStored) {
    InMemoryUserDefaults defaults;
    // Valid JSON of the wrong shape: a number stands where the list belongs. Loading must not
    // throw or overwrite it; the next save replaces it.
    defaults.set("k", toBytes("{\"performances\": 3}"));
    EXPECT_TRUE(loadListenerCueProfile(defaults, "k").performances.empty());
    EXPECT_EQ(defaults.data("k"), toBytes("{\"performances\": 3}"));
    saveListenerCueProfile(defaults, {{{Cue::handClap, 2, 0.5}}}, "k");
    EXPECT_EQ(loadListenerCueProfile(defaults, "k").performances,
              (std::vector<ListenerCuePerformance>{{Cue::handClap, 2, 0.5}}));
    // Stored as the plain JSON of the profile.
    EXPECT_EQ(defaults.data("k"), toBytes(R"({"performances":[{"cue":"handClap","trialCount":2,)"
                                          R"("exponentiallyWeightedScore":0.5}]})"));
}

// The start asks for the cue the stored profile recommends.
TEST(ListenerLocalizationStart, CueRuleFromTheStoredProfile) {
    // An untried pair begins with the plosive, and after one plosive trial the untried clap gets
    // its turn, even against a score of 0.2. When both were tried, the clap has to lead by more
    // than 0.03: 0.53 against 0.5 keeps the plosive, 0.5301 takes the clap.
    struct Row {
        const char* what;
        std::vector<ListenerCuePerformance> stored;
        Cue expected;
    };
    const Row rows[] = {
        {"new devices", {}, Cue::spokenPlosive},
        {"plosive tried once", {{Cue::spokenPlosive, 1, 0.2}}, Cue::handClap},
        {"clap 0.03 ahead",
         {{Cue::handClap, 1, 0.53}, {Cue::spokenPlosive, 1, 0.5}},
         Cue::spokenPlosive},
        {"clap further ahead",
         {{Cue::handClap, 1, 0.5301}, {Cue::spokenPlosive, 1, 0.5}},
         Cue::handClap},
        {"plosive ahead",
         {{Cue::handClap, 1, 0.4}, {Cue::spokenPlosive, 1, 0.6}},
         Cue::spokenPlosive},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ListenerRig rig;
        rig.add("Left iPad");
        rig.add("Right iPad");
        rig.storeProfile(row.stored);
        rig.flow->start();
        ASSERT_TRUE(rig.record);
        EXPECT_EQ(rig.record->localization.cue, row.expected);
        EXPECT_EQ(rig.status(), std::string("2대에서 마이크 사용을 확인해 주세요. 이번 신호: ") +
                                    (row.expected == Cue::handClap ? "박수" : "‘탁!’ 음성"));
    }
}

TEST(ListenerLocalizationStart, RefusalsSendNothingAndRecordNoRun) {
    struct Row {
        const char* what;
        std::function<void(ListenerRig&)> edit;
        std::string text;
    };
    // In the last row the order has three entries but two distinct devices. Requests are looked up
    // by device, so there cannot be one for each entry, and the start is refused.
    const Row rows[] = {
        {"not ready", [](ListenerRig& r) { r.canStart = false; },
         "공통 시계가 준비된 오디오 역할 iPhone/iPad 두 대 이상이 필요합니다."},
        {"clock expired", [](ListenerRig& r) { r.receivers.at(r.order[1]).clock.reset(); },
         "일부 기기의 공통 시계가 만료되어 다시 동기화하는 중입니다."},
        {"no record", [](ListenerRig& r) { r.receivers.erase(r.order[0]); },
         "일부 기기의 공통 시계가 만료되어 다시 동기화하는 중입니다."},
        {"no calibration id",
         [](ListenerRig& r) { r.receivers.at(r.order[0]).clock->calibrationID = Uuid(); },
         "현재 인증·공통 시계에 묶인 마이크 요청을 만들지 못했습니다."},
        {"listed twice", [](ListenerRig& r) { r.order.push_back(r.order[0]); },
         "모든 기기의 마이크 요청을 준비하지 못했습니다."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ListenerRig rig;
        rig.add("Left iPad");
        rig.add("Right iPad");
        row.edit(rig);
        rig.flow->start();
        EXPECT_EQ(rig.status(), row.text);
        EXPECT_FALSE(rig.record);
        // The requests for all participants have to be ready before the first message goes out.
        // Otherwise one device could be asked for its microphone in a run that does not exist.
        EXPECT_TRUE(rig.sent.empty());
        EXPECT_FALSE(rig.flow->hasTimeout());
    }
}

TEST(ListenerLocalizationRun, TwoReceiversFromPrepareToTheDirection) {
    ListenerRig rig;
    const auto left = rig.add("Left iPad");
    const auto right = rig.add("Right iPad");
    // An old result is put in place first, so that the check after the start proves it was
    // dropped.
    rig.estimate = ListenerLocalizationEstimate{};
    rig.flow->start();
    EXPECT_FALSE(rig.estimate) << "a start drops the last estimate";
    const auto prepares = rig.controls<Control::Prepare>();
    ASSERT_EQ(prepares.size(), 2u);
    // Each request is bound to its receiver's current session, clock calibration and placement
    // revision, the values later reports are built from. The revision is 1 because no move has
    // been reported yet.
    for (const auto& [to, prepare] : prepares) {
        const auto& r = prepare.request;
        EXPECT_EQ(r.receiverID, to);
        EXPECT_EQ(r.deviceSessionID, rig.receivers.at(to).deviceSessionID);
        EXPECT_EQ(r.clockCalibrationID, rig.receivers.at(to).clock->calibrationID);
        EXPECT_EQ(r.placementRevision, 1u);
        EXPECT_EQ(r.captureDurationMilliseconds, 2500u);
        EXPECT_TRUE(r.requiresLocalUserApproval && r.rawAudioMustRemainOnDevice);
        EXPECT_EQ(r.localization.searchRegion, (ListenerSearchRegion2D{-3, 3, 0.1, 6}));
        EXPECT_FALSE(r.localization.allowsAutomaticGeometryCompensation);
    }
    rig.flow->handleStatus(rig.status(left, Phase::awaitingLocalApproval), left);
    EXPECT_EQ(rig.status(), "Left iPad에서 마이크 사용 확인을 기다리는 중입니다.");
    // Another device session's ready does not count.
    auto stale = rig.status(right, Phase::ready);
    stale.deviceSessionID = Uuid::random();
    // Had this ready counted, Left's would have been the second and the begin messages would have
    // gone out; the status shows 1 of 2 instead.
    rig.flow->handleStatus(stale, right);
    rig.flow->handleStatus(rig.status(left, Phase::ready), left);
    EXPECT_EQ(rig.status(), "마이크 준비 1/2대");
    EXPECT_TRUE(rig.controls<Control::Begin>().empty());
    rig.flow->handleStatus(rig.status(right, Phase::ready), right);
    EXPECT_EQ(rig.status(), "모든 기기 준비 완료 · 지금 짧고 또렷하게 ‘탁!’ 한 번 말해 주세요.");
    const auto begins = rig.controls<Control::Begin>();
    ASSERT_EQ(begins.size(), 2u);
    for (const auto& [to, begin] : begins) {
        EXPECT_EQ(begin.receiverID, to);
        EXPECT_EQ(begin.clockCalibrationID, rig.capture(to).clockCalibrationID);
    }
    rig.flow->handleStatus(rig.status(right, Phase::ready), right);
    EXPECT_EQ(rig.controls<Control::Begin>().size(), 2u) << "a repeated ready sends nothing";
    rig.flow->handleStatus(rig.status(left, Phase::listening), left);
    EXPECT_EQ(rig.status(), "Left iPad 마이크 입력 중 · 원음은 기기 내부에서만 처리");

    // Left hears it 2 ms before Right: the listener is on Left's side.
    rig.flow->handleArrivalObservation(rig.arrival(left, 0), left);
    EXPECT_EQ(rig.status(), "음성 도착 확인 1/2대");
    auto moved = rig.arrival(right, 2);
    // The request carries revision 1, so this arrival belongs to a position the run did not
    // measure.
    moved.placementRevision = 2;
    rig.flow->handleArrivalObservation(moved, right);
    // Accepting this second arrival would put Left at 5 ms against Right's 2 ms and turn the
    // direction round, so the first arrival of a device stands.
    auto again = rig.arrival(left, 5);
    rig.flow->handleArrivalObservation(again, left);
    EXPECT_EQ(rig.status(), "음성 도착 확인 1/2대") << "another revision and a repeat are dropped";
    rig.flow->handleArrivalObservation(rig.arrival(right, 2), right);

    // The last arrival finishes the run within the same call: the record and the timeout are gone,
    // and the estimate is already published.
    EXPECT_FALSE(rig.record);
    EXPECT_FALSE(rig.flow->hasTimeout());
    ASSERT_TRUE(rig.estimate && rig.estimate->directionHint);
    EXPECT_EQ(rig.estimate->directionHint->closerMicrophoneID, left);
    // The plosive was tried: the clap is recommended next.
    EXPECT_EQ(rig.status(),
              "두 마이크 방향 계산 · Left iPad 쪽에 가까움 · 신뢰도 90% · 이번 ‘탁!’ 음성, 다음 "
              "추천 박수");
    const auto profile = rig.storedProfile();
    // One trial for the run, not one for each device.
    ASSERT_EQ(profile.performances.size(), 1u);
    EXPECT_EQ(profile.performances[0].cue, Cue::spokenPlosive);
    EXPECT_EQ(profile.performances[0].trialCount, 1);
    EXPECT_TRUE(rig.controls<Control::Cancel>().empty())
        << "the last arrival ends with nothing sent";
}

TEST(ListenerLocalizationRun, ResultTexts) {
    struct Row {
        const char* what;
        int participants;
        double lastArrivesAfterMilliseconds;
        double clockUncertainty;
        std::string text;
    };
    // A positive offset delays the last device and a negative one the first: with -2 the first
    // hears the sound at 2 ms and the last at 0 ms, so the last is closer. An offset of 0.05 ms
    // counts as centre. In the last row the clock uncertainty of 0.8 ms holds the direction back
    // although the arrivals are 5 ms apart.
    const Row rows[] = {
        {"three, closer to the first", 3, 2, 0.1,
         "3대 모두 신호 품질 학습 · 양끝 마이크로 방향 계산 · A iPad 쪽에 가까움 · 신뢰도 90% · "
         "이번 ‘탁!’ 음성, 다음 추천 박수"},
        {"closer to the last", 2, -2, 0.1,
         "두 마이크 방향 계산 · C iPad 쪽에 가까움 · 신뢰도 90% · 이번 ‘탁!’ 음성, 다음 추천 박수"},
        {"centre", 2, 0.05, 0.1,
         "두 마이크 방향 계산 · 양끝 도착 차이가 작아 중앙 방향 · 신뢰도 90% · 다음 추천 박수"},
        {"clocks too loose", 2, 5, 0.8,
         "두 마이크 방향 계산 · 기기 간 시계 오차가 도착 차이보다 커 방향을 적용하지 않았습니다. "
         "이번 ‘탁!’ 음성, 다음 추천 박수"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ListenerRig rig;
        const auto first = rig.add("A iPad");
        if (row.participants == 3) rig.add("B iPad");
        const auto last = rig.add("C iPad");
        rig.flow->start();
        rig.readyAll();
        for (const auto& id : rig.order) {
            // The sign is split into two offsets of zero or more, because arrival() takes no
            // negative time. A device in the middle hears the sound at 0.5 ms, and the direction
            // is worked out from the two ends.
            const double at = id == last    ? std::max(0.0, row.lastArrivesAfterMilliseconds)
                              : id == first ? std::max(0.0, -row.lastArrivesAfterMilliseconds)
                                            : 0.5;
            rig.flow->handleArrivalObservation(rig.arrival(id, at, row.clockUncertainty), id);
        }
        EXPECT_EQ(rig.status(), row.text);
        // An estimate is published for each row, also when the clocks are too loose to give a
        // direction.
        EXPECT_TRUE(rig.estimate);
    }
}

TEST(ListenerLocalizationRun, ImpossibleArrivalsTakeTheErrorPath) {
    ListenerRig rig;
    const auto left = rig.add("Left iPad");
    const auto right = rig.add("Right iPad");
    rig.flow->start();
    rig.readyAll();
    // Set after the start, which drops an old estimate itself; the empty value below is therefore
    // the work of the error path.
    rig.estimate = ListenerLocalizationEstimate{};
    rig.flow->handleArrivalObservation(rig.arrival(left, 0), left);
    // Sound travels about 100 m in 300 ms, so a gap this wide does not fit devices that heard the
    // same sound in a room.
    rig.flow->handleArrivalObservation(rig.arrival(right, 300), right);
    EXPECT_EQ(rig.status(),
              "도착 시각 품질이 충분하지 않아 위치를 적용하지 않았습니다. 다음 추천 신호로 다시 "
              "측정하세요.");
    EXPECT_FALSE(rig.record);
    EXPECT_FALSE(rig.estimate);
    // Both devices have already delivered their arrivals, so there is no capture left to cancel.
    EXPECT_TRUE(rig.controls<Control::Cancel>().empty());
}

TEST(ListenerLocalizationRun, FailuresEndTheRunAndLearnOnlyFromSignalFailures) {
    struct Row {
        Failure failure;
        std::string text;
        bool learns;
    };
    // Failures of the signal or the measurement count as a trial of the cue with score 0, which
    // makes the untried clap the next choice. A busy device or a refused permission says nothing
    // about the cue and leaves the profile empty.
    const Row rows[] = {
        // A zero-score plosive trial: the clap is recommended next.
        {Failure::signalNotFound,
         "Right iPad에서 시작점을 찾지 못했습니다. 학습 결과 다음에는 박수 한 번을 사용합니다.",
         true},
        {Failure::lowSignalQuality,
         "Right iPad의 소음·반사 영향이 커서 적용하지 않았습니다. 다음 추천: 박수 한 번", true},
        {Failure::measurementFailed,
         "Right iPad에서 측정을 완료하지 못했습니다. 다음 추천: 박수 한 번", true},
        {Failure::busy, "Right iPad에서 다른 오디오 기능이 사용 중입니다.", false},
        {Failure::authorizationDenied, "Right iPad에서 사용자가 마이크 측정을 허용하지 않았습니다.",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        ListenerRig rig;
        rig.add("Left iPad");
        const auto right = rig.add("Right iPad");
        rig.flow->start();
        rig.flow->handleStatus(rig.status(right, Phase::failed, row.failure), right);
        EXPECT_EQ(rig.status(), row.text);
        EXPECT_FALSE(rig.record);
        // The cancel goes to both devices, the one that reported the failure included.
        EXPECT_EQ(rig.controls<Control::Cancel>().size(), 2u);
        const auto profile = rig.storedProfile();
        EXPECT_EQ(profile.performances.size(), row.learns ? 1u : 0u);
        if (row.learns) {
            EXPECT_EQ(profile.performances[0].exponentiallyWeightedScore, 0.0);
        }
    }
}

TEST(ListenerLocalizationRun, ForgedReportsEndTheSendersSessionOnly) {
    ListenerRig rig;
    const auto left = rig.add("Left iPad");
    const auto right = rig.add("Right iPad");
    rig.flow->start();
    auto status = rig.status(left, Phase::failed);  // a failure without its reason
    rig.flow->handleStatus(status, left);
    auto observation = rig.arrival(right, 0);
    // A confidence runs from 0 to 1, so 2 makes the report invalid, although its session and IDs
    // match the run.
    observation.onsetConfidence = 2;
    rig.flow->handleArrivalObservation(observation, right);
    ASSERT_EQ(rig.cleanups.size(), 2u);
    EXPECT_EQ(rig.cleanups[0].reason, "올바르지 않은 사용자 음성 측정 상태를 차단했습니다.");
    EXPECT_EQ(rig.cleanups[1].reason, "올바르지 않은 사용자 음성 도착 결과를 차단했습니다.");
    EXPECT_TRUE(rig.record) << "the run ends by its other ends";
    // A status naming another receiver is dropped without a word.
    const auto before = rig.statuses.size();
    // Right sends a status that names Left. Accepting it would let one device cancel on behalf of
    // another.
    rig.flow->handleStatus(rig.status(left, Phase::cancelled), right);
    EXPECT_EQ(rig.statuses.size(), before);
}

TEST(ListenerLocalizationRun, TimeoutCancelsOnlyItsOwnRun) {
    ListenerRig rig;
    rig.add("Left iPad");
    rig.add("Right iPad");
    rig.flow->start();
    rig.mainActor->advance(10s);
    rig.flow->cancel("중지");
    rig.flow->start();
    const auto session = rig.record->localization.sessionID;
    // The second run began at 10 s, so this step ends at 40 s, when it is 30 s old. A timer left
    // over from the first run would have fired by 35 s and ended the wrong run.
    rig.mainActor->advance(30s);
    ASSERT_TRUE(rig.record) << "the first run's deadline is gone with it";
    rig.mainActor->advance(5s);
    EXPECT_FALSE(rig.record);
    EXPECT_EQ(rig.status(), "허용 또는 음성 입력 시간이 지나 청취 위치 측정을 중지했습니다.");
    const auto cancels = rig.controls<Control::Cancel>();
    // Two cancels come from the stop by hand and two from the timeout, so the third is the first
    // one of the second run.
    ASSERT_EQ(cancels.size(), 4u);
    EXPECT_EQ(cancels[2].second.sessionID, session);
}

TEST(ListenerPlacementMotion, RevisionRules) {
    struct Row {
        const char* what;
        std::uint64_t revision;
        std::int64_t stableMilliseconds;
        double attitude;
        std::optional<std::string> cleanup;
        std::uint64_t revisionAfter;
    };
    // Revisions start at 1, so 2 is the next one. A repeat is dropped quietly, but a jump to 3
    // ends the sender's session. Unsettled or tiny moves change nothing and cost the device
    // nothing, as 800 ms of rest or a turn of 1 degree show.
    const Row rows[] = {
        {"the next revision, settled", 2, 2000, 20, std::nullopt, 2},
        {"a repeat", 1, 2000, 20, std::nullopt, 1},
        {"a skipped revision", 3, 2000, 20, "연속되지 않은 기기 이동 상태를 차단했습니다.", 1},
        // Still settling, or no move at all: the settled report counts.
        {"still settling", 2, 800, 20, std::nullopt, 1},
        {"no real move", 2, 2000, 1, std::nullopt, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ListenerRig rig;
        const auto pad = rig.add("Left iPad");
        rig.add("Right iPad");
        rig.estimate = ListenerLocalizationEstimate{};
        rig.flow->handlePlacementMotion(
            rig.motion(pad, row.revision, row.stableMilliseconds, row.attitude), pad);
        EXPECT_EQ(rig.flow->placementRevision(pad), row.revisionAfter);
        if (row.cleanup) {
            ASSERT_EQ(rig.cleanups.size(), 1u);
            EXPECT_EQ(rig.cleanups[0].reason, *row.cleanup);
        } else {
            EXPECT_TRUE(rig.cleanups.empty());
        }
        // The published estimate holds only for the old positions, so an accepted move clears it
        // and is passed on once, while a report that is not accepted leaves it in place.
        const bool accepted = row.revisionAfter == 2;
        EXPECT_EQ(rig.estimate.has_value(), !accepted);
        EXPECT_EQ(rig.moves.size(), accepted ? 1u : 0u);
        if (accepted) {
            EXPECT_EQ(rig.status(),
                      "Left iPad 이동 감지 · 기존 청취 위치 보정을 무효화했습니다. 안정된 뒤 다시 "
                      "측정하세요.");
        }
    }
}

// A move that is still settling keeps the revision, so that the settled
// report of the same revision is accepted and bound into the next run.
TEST(ListenerPlacementMotion, SettlingReportKeepsTheReceiverAndItsRevision) {
    ListenerRig rig;
    const auto pad = rig.add("Left iPad");
    rig.add("Right iPad");
    rig.flow->handlePlacementMotion(rig.motion(pad, 2, 300), pad);
    // The same revision 2, now at rest for 1600 ms. It is still the next one after 1, because the
    // report at 300 ms did not use it up.
    rig.flow->handlePlacementMotion(rig.motion(pad, 2, 1600), pad);
    EXPECT_TRUE(rig.cleanups.empty());
    EXPECT_EQ(rig.flow->placementRevision(pad), 2u);
    rig.flow->start();
    // The new revision has to reach the request, since arrivals that carry another one are
    // dropped.
    EXPECT_EQ(rig.capture(pad).placementRevision, 2u);
}

TEST(ListenerPlacementMotion, ForeignReportsAndAMoveDuringARun) {
    ListenerRig rig;
    const auto left = rig.add("Left iPad");
    const auto right = rig.add("Right iPad");
    auto foreign = rig.motion(left, 2);
    foreign.deviceSessionID = Uuid::random();
    // A genuine report of Left that is then handed in by Right, so the sender does not match the
    // device it names.
    const auto othersDevice = rig.motion(left, 2);
    auto broken = rig.motion(right, 2);
    // A turn of 200 degrees is out of range, so the report is refused although its session and
    // device are right.
    broken.evidence.attitudeDeltaDegrees = 200;
    rig.flow->handlePlacementMotion(foreign, left);
    rig.flow->handlePlacementMotion(othersDevice, right);
    rig.flow->handlePlacementMotion(broken, right);
    ASSERT_EQ(rig.cleanups.size(), 3u);
    EXPECT_EQ(rig.cleanups[0].reason, "다른 기기 또는 세션의 이동 보고를 차단했습니다.");
    EXPECT_EQ(rig.cleanups[1].reason, "다른 기기 또는 세션의 이동 보고를 차단했습니다.");
    EXPECT_EQ(rig.cleanups[2].reason, "올바르지 않은 기기 이동 보고를 차단했습니다.");

    ListenerRig run;
    const auto a = run.add("Left iPad");
    run.add("Right iPad");
    run.flow->start();
    // The captures are bound to the old revision, so the run cannot go on after the move. It ends
    // with its own text, and both devices get a cancel.
    run.flow->handlePlacementMotion(run.motion(a, 2), a);
    EXPECT_FALSE(run.record);
    EXPECT_EQ(run.status(), "Left iPad 이동을 감지해 진행 중인 측정을 중지했습니다.");
    EXPECT_EQ(run.controls<Control::Cancel>().size(), 2u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
