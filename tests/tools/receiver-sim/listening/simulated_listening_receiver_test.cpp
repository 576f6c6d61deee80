// The receivers' half of listener localization in the simulated room, on
// virtual time: the statuses each command gets, every fault, and how well
// seeded claps and plosives are placed from what the microphones heard.
#include "tools/receiver-sim/room/simulated_listening_receiver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/listener/listener_acoustic_direction_estimator.hpp"
#include "core/listener/listener_acoustic_localizer.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "tools/receiver-sim/room/simulated_listener_cue.hpp"
#include "tools/receiver-sim/room/simulated_speaker_move.hpp"
#include "tools/receiver-sim/room/simulation_world.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;
using Control = ListenerLocalizationControl;
using Fault = SimulatedListeningReceiver::Fault;
using Phases = std::vector<std::string>;

// The simulated room and the true arrivals computed here must share this speed, or every timing
// check would be off by the difference. At 343.2 m/s, 1 ms of timing error is about 0.34 m of
// path.
constexpr double kSpeedOfSound = 343.2;
// Each receiver reports this as its placement revision, and the capture requests and placements
// carry it too. A request with another revision is refused, as the test with kRevision - 1 shows.
constexpr std::uint64_t kRevision = 7;
// How long the listener waits after the last begin. It has to fall well inside the capture that
// the begin opens, so that some background is recorded before the cue and the whole onset after
// it.
constexpr auto kCueAfterBegin = 300ms;

// One receiver with the identities it answers under and all it has sent. The receiver's callbacks
// hold a raw pointer to this object, so it must stay at one address; ListeningRoom therefore keeps
// each one behind a unique_ptr.
struct Microphone {
    DeviceID id = DeviceID::random();
    Uuid deviceSession = Uuid::random();
    Uuid calibration = Uuid::random();
    SimulatedRoom::DeviceIndex index = 0;
    AcousticPoint2D position;
    std::shared_ptr<SimulatedListeningReceiver> receiver;
    std::vector<ListenerLocalizationStatus> statuses;
    std::vector<ListenerArrivalObservation> observations;

    // Turns the statuses, in the order they came, into short texts that tests compare as a whole:
    // "ready" for a phase alone, "rejected:busy" when a failure goes with it. A missing, extra or
    // reordered status then fails the comparison.
    Phases phases() const {
        Phases out;
        for (const auto& s : statuses) {
            out.push_back(std::string(caseName(s.phase)) +
                          (s.failure ? ":" + std::string(caseName(*s.failure)) : ""));
        }
        return out;
    }
};

// A room with a listener who claps or speaks and microphones that listen.
struct ListeningRoom {
    // The script's cue is left unset, so the listener makes the one the request asks for. The
    // onLine callback captures this, so a room must stay where it was built and not be copied or
    // moved.
    explicit ListeningRoom(AcousticPoint2D listenerAt = {0, 0}, double level = 0.5,
                           std::uint64_t seed = 1)
        : listener(listenerAt) {
        SimulatedListenerScript script;
        script.place = {listener.xMeters, listener.yMeters, 0};
        script.levelAtOneMetre = level;
        script.afterLastBegin = kCueAfterBegin;
        script.seed = seed;
        person = SimulatedListener::create(room, script);
        person->onLine = [this](const std::string& line) { said.push_back(line); };
    }

    // Puts a device in the room at the given point and connects a receiver to it. The place in the
    // device argument is overwritten, so callers set only its noise, clock rate and reflections.
    // The returned reference stays valid when more microphones are added, because the vector moves
    // the pointers and not the objects.
    Microphone& add(AcousticPoint2D at, RoomDevice device = {}, std::vector<Fault> faults = {},
                    double clockErrorMilliseconds = 0) {
        auto& microphone = microphones.emplace_back(std::make_unique<Microphone>());
        device.place = {at.xMeters, at.yMeters, 0};
        microphone->position = at;
        microphone->index = room->addDevice(device);
        SimulatedListeningReceiver::Options options;
        options.receiver = microphone->id;
        options.name = "mic " + std::to_string(microphones.size());
        options.room = room;
        options.listener = person;
        options.device = microphone->index;
        options.faults = std::move(faults);
        // These two callbacks read the microphone when they are called, not when it is added. A
        // test can therefore replace m.calibration in the middle of an attempt and the receiver
        // will see the new value.
        options.deviceSession = [m = microphone.get()] { return m->deviceSession; };
        options.clockCalibration = [m = microphone.get()] {
            return SimulatedListeningReceiver::Calibration{m->calibration};
        };
        options.placementRevision = [] { return kRevision; };
        options.clockErrorMilliseconds = clockErrorMilliseconds;
        microphone->receiver = SimulatedListeningReceiver::create(
            runner, options, [m = microphone.get()](ControlMessage message) {
                // Statuses and observations go into separate lists, so their order relative to
                // each other is not recorded. Messages of other kinds are dropped.
                if (auto* s = message.getIf<Kind::listenerLocalizationStatus>()) {
                    m->statuses.push_back(s->payload);
                }
                if (auto* o = message.getIf<Kind::listenerArrivalObservation>()) {
                    m->observations.push_back(o->payload);
                }
            });
        return *microphone;
    }

    // Copies the request as it stands at the call, so changes to its cue or search region must
    // come first. The result is one the receiver accepts; the refusal tests take it and spoil a
    // single field.
    ListenerMicrophoneCaptureRequest captureRequest(const Microphone& m) const {
        return {request, m.deviceSession, m.id, m.calibration, kRevision, 1200, true, true};
    }
    // Names the same session, challenge, device session, microphone and calibration as
    // captureRequest does. If the microphone's calibration changes between the two calls, the
    // begin no longer matches what was prepared.
    Control::Begin begin(const Microphone& m) const {
        return {request.sessionID, request.challengeID, m.deviceSession, m.id, m.calibration};
    }
    // Delivers the control as a task on the runner and drains the tasks that are ready, so the
    // direct answers are in m.statuses on return. The task refers to m by reference, which holds
    // because it has run before this returns.
    void send(Microphone& m, Control control) {
        runner->post([&m, control] { m.receiver->handle(control); });
        runner->runUntilIdle();
    }

    // Prepares and starts every microphone; the listener makes the cue.
    void listen(ListenerAcousticCue cue) {
        // The cue has to be set before the loops, since every capture request takes a copy of the
        // request.
        request.cue = cue;
        // All prepares go out before the first begin. The listener waits for the receivers that
        // are ready, so it has to know the whole set before any of them begins.
        for (auto& m : microphones) send(*m, {Control::Prepare{captureRequest(*m)}});
        for (auto& m : microphones) send(*m, {begin(*m)});
        // Covers the 300 ms before the cue, the travel of the sound and the rest of the capture,
        // so the final statuses and observations have arrived when this returns.
        runner->advance(1300ms);
        // Zero stands for no cue at all, which is why a test checks for it before using the true
        // arrivals.
        cueRoomTime = person->cueRoomTime(request.challengeID).value_or(0);
    }

    // When the cue truly reached the microphone, on the host clock.
    double trueArrivalNanoseconds(const Microphone& m) const {
        // The room runs on the runner's clock, so cue time plus travel time is already host time.
        // A microphone 3.432 m away hears the cue 10 ms, or 10,000,000 ns, after it was made.
        return static_cast<double>(cueRoomTime) +
               listener.distance(m.position) / kSpeedOfSound * 1e9;
    }
    // The reported arrival still includes the delay of the receiver's input path. With a latency
    // of 5 ms, 5,000,000 ns come off before it can be compared with trueArrivalNanoseconds.
    double correctedArrivalNanoseconds(const ListenerArrivalObservation& o) const {
        return static_cast<double>(o.arrivalMasterTimeNanoseconds) -
               o.inputLatencyMilliseconds * 1e6;
    }

    // Gives the estimators the exact positions, so any error in an estimate comes from the
    // arrivals and not from misplaced microphones.
    std::vector<ListenerMicrophonePlacement> placements() const {
        std::vector<ListenerMicrophonePlacement> out;
        for (const auto& m : microphones) out.push_back({m->id, m->position, 0, kRevision});
        return out;
    }
    // Ordered by the microphone's place in the list, not by arrival time, so with one observation
    // each, entry 0 belongs to the first microphone added. A microphone that heard nothing adds no
    // entry, which shifts those after it.
    std::vector<ListenerArrivalObservation> observations() const {
        std::vector<ListenerArrivalObservation> out;
        for (const auto& m : microphones) {
            out.insert(out.end(), m->observations.begin(), m->observations.end());
        }
        return out;
    }

    // Declared before the room because the room's initializer copies this pointer; members are
    // initialized in the order they are declared.
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    // The clock callback owns its own share of the runner, so the room can read the time even if
    // it outlives this struct.
    std::shared_ptr<SimulatedRoom> room =
        std::make_shared<SimulatedRoom>([r = runner] { return r->now(); }, kSpeedOfSound);
    AcousticPoint2D listener;
    std::shared_ptr<SimulatedListener> person;
    std::vector<std::string> said;
    std::vector<std::unique_ptr<Microphone>> microphones;
    // The search region is given as least and greatest x, then least and greatest y: a square of 6
    // m around the origin. A test whose microphones or listener lie elsewhere has to replace it
    // before listen.
    ListenerLocalizationRequest request{
        Uuid::random(), Uuid::random(), ListenerAcousticCue::handClap, {-3, 3, -3, 3}, false};
    std::uint64_t cueRoomTime = 0;
};

// Follows one attempt from prepare to position with three microphones around the listener, and
// checks the result twice: from the observations the host would get, and from what the listener
// worked out itself.
TEST(SimulatedListeningReceiver, ReportsWhenItsMicrophoneHeardTheClap) {
    ListeningRoom rig({0.6, -0.4}, 0.5, 11);
    rig.add({-2, -1.5});
    rig.add({2.2, -1.8});
    rig.add({0.3, 2.4});
    rig.listen(ListenerAcousticCue::handClap);
    // Stops here if no cue was made, since the true arrivals below would otherwise be counted from
    // time zero.
    ASSERT_NE(rig.cueRoomTime, 0u);
    for (const auto& m : rig.microphones) {
        EXPECT_EQ(m->phases(),
                  (Phases{"awaitingLocalApproval", "ready", "listening", "completed"}));
        ASSERT_EQ(m->observations.size(), 1u);
        const auto& o = m->observations.front();
        EXPECT_NO_THROW(o.validate());
        EXPECT_EQ(o.microphoneID, m->id);
        EXPECT_EQ(o.deviceSessionID, m->deviceSession);
        EXPECT_EQ(o.clockCalibrationID, m->calibration);
        EXPECT_EQ(o.placementRevision, kRevision);
        EXPECT_EQ(o.inputLatencyMilliseconds, 5);
        // The tolerance is 0.3 ms, which is about 0.10 m of sound path.
        EXPECT_NEAR(rig.correctedArrivalNanoseconds(o), rig.trueArrivalNanoseconds(*m), 300'000);
    }
    const auto estimate =
        ListenerAcousticLocalizer::estimate(rig.request, rig.placements(), rig.observations());
    ASSERT_TRUE(estimate.position);
    EXPECT_LT(estimate.position->distance(rig.listener), 0.3);
    // The first two entries come from microphones 1 and 2. They stand about 2.82 m and 2.13 m from
    // the listener, so the clap reaches the second about 2 ms earlier, far more than the 0.3 ms
    // allowed above.
    const auto first = rig.observations();
    const auto hint = ListenerAcousticDirectionEstimator::estimate(
        rig.request, std::vector<ListenerArrivalObservation>{first[0], first[1]});
    // The listener stands nearer the second microphone.
    EXPECT_EQ(hint.directionHint->closerMicrophoneID, rig.microphones[1]->id);

    // The listener placed itself from the same observations, and says the
    // delays beside the true ones.
    const auto outcomes = rig.person->outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    const auto& outcome = outcomes.front();
    EXPECT_EQ(outcome.cueRoomTime, rig.cueRoomTime);
    ASSERT_TRUE(outcome.estimate.has_value()) << outcome.refusal;
    EXPECT_EQ(outcome.estimate->position, estimate.position);
    ASSERT_EQ(outcome.trueAdjustments.size(), 3u);
    // Delays are worked out only when the estimate is good enough to be reviewed; otherwise the
    // list is empty and the loop below checks nothing. The true delays do not depend on the
    // estimate, so there are three either way.
    ASSERT_EQ(
        outcome.adjustments.size(),
        estimate.disposition == ListenerLocalizationDisposition::readyForGeometryReview ? 3u : 0u);
    for (std::size_t i = 0; i < outcome.adjustments.size(); ++i) {
        // 0.3 m moves a delay by at most 0.3 / 343.2 s on each of two paths.
        EXPECT_NEAR(outcome.adjustments[i].additionalDelayMilliseconds,
                    outcome.trueAdjustments[i].additionalDelayMilliseconds, 1.75);
    }
    // Four lines fit one for the position and one for each of the three microphones. Below, rfind
    // with position 0 tests whether a line starts with the text.
    ASSERT_EQ(rig.said.size(), 4u);
    EXPECT_EQ(rig.said[0].rfind("position (", 0), 0u) << rig.said[0];
    EXPECT_NE(rig.said[0].find("the listener stands at (0.60, -0.40) m"), std::string::npos);
    EXPECT_EQ(rig.said[1].rfind("  mic 1: ", 0), 0u) << rig.said[1];
    EXPECT_NE(rig.said[1].find("truly delay"), std::string::npos);
}

// Three receivers are prepared but they end differently: one begins at once, one begins a second
// later and one refuses. The time of the clap shows which of them the listener waited for.
TEST(SimulatedListener, ClapsOnceTheLastReceiverReadyForTheAttemptBegan) {
    ListeningRoom rig({0, 0});
    auto& early = rig.add({1, 0});
    auto& late = rig.add({-1, 0});
    auto& refusing = rig.add({0, 1}, {}, {Fault::deny});
    for (auto* m : {&early, &late, &refusing}) {
        rig.send(*m, {Control::Prepare{rig.captureRequest(*m)}});
    }
    rig.send(early, {rig.begin(early)});
    // A full second is far longer than the 300 ms wait, so a listener that counted from the first
    // begin would have clapped by now.
    rig.runner->advance(1s);
    // The receiver that refused is not waited for; the one not yet begun is.
    EXPECT_FALSE(rig.person->cueRoomTime(rig.request.challengeID).has_value());
    const auto lastBegin = rig.runner->now();
    rig.send(late, {rig.begin(late)});
    rig.runner->advance(1300ms);
    const auto cue = rig.person->cueRoomTime(rig.request.challengeID);
    ASSERT_TRUE(cue.has_value());
    // The cue is due 300,000,000 ns after the later begin, give or take 0.1 ms.
    EXPECT_NEAR(static_cast<double>(*cue - lastBegin), 300e6, 1e5);
    // The early receiver's window ended before the clap: only one heard it.
    EXPECT_EQ(early.phases().back(), "failed:signalNotFound");
    // The early receiver began at 0 and its 1200 ms ended before the clap at 1300 ms. The late one
    // began at 1000 ms, so the clap falls 300 ms into its capture.
    EXPECT_EQ(late.phases().back(), "completed");
    const auto outcomes = rig.person->outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].estimate.has_value());
    // The receiver that refused is left out of the total: the count is 1 of 2, not 1 of 3.
    EXPECT_EQ(outcomes[0].refusal, "1 of 2 microphones heard the cue");
    EXPECT_EQ(rig.said.at(0).rfind("no estimate: 1 of 2 microphones heard the cue", 0), 0u);
}

// Begins reach the receivers in any order: one that fails as it begins,
// after the others, is the last the listener waited for.
TEST(SimulatedListener, ClapsWhenTheLastReceiverFailsAsItBegins) {
    // A receiver with an uncertain clock still becomes ready, and fails only when it is told to
    // begin. The listener has counted it among those to wait for, so its failed begin must count
    // as a begin, or the clap would never come.
    ListeningRoom rig({0, 0});
    auto& sound = rig.add({1, 0});
    auto& failing = rig.add({-1, 0}, {}, {Fault::uncertainClock});
    for (auto* m : {&sound, &failing}) rig.send(*m, {Control::Prepare{rig.captureRequest(*m)}});
    rig.send(sound, {rig.begin(sound)});
    rig.send(failing, {rig.begin(failing)});
    rig.runner->advance(1300ms);
    EXPECT_TRUE(rig.person->cueRoomTime(rig.request.challengeID).has_value());
    EXPECT_EQ(sound.phases().back(), "completed");
    EXPECT_EQ(failing.phases().back(), "failed:clockSynchronizationUnavailable");
}

// A calibration that lands while it listens does not stop the attempt: the
// arrival is timed on the calibration it began on, which the host bound the
// run to.
TEST(SimulatedListeningReceiver, KeepsTheCalibrationItBeganOn) {
    // The microphone is 1 m from the listener, so the clap made at 300 ms is heard at about 303
    // ms.
    ListeningRoom rig({0.5, 0});
    auto& m = rig.add({1.5, 0});
    const Uuid began = m.calibration;
    rig.send(m, {Control::Prepare{rig.captureRequest(m)}});
    rig.send(m, {rig.begin(m)});
    // At 600 ms the clap has been heard but the capture is still open, so no observation has been
    // sent yet. The calibration changes exactly in that gap.
    rig.runner->advance(600ms);
    m.calibration = Uuid::random();
    rig.runner->advance(700ms);
    EXPECT_EQ(m.phases(), (Phases{"awaitingLocalApproval", "ready", "listening", "completed"}));
    ASSERT_EQ(m.observations.size(), 1u);
    EXPECT_EQ(m.observations[0].clockCalibrationID, began);
}

// The attempt runs its normal course; only the session in the answers is wrong. All statuses and
// the observation carry the same foreign session, so a host sees one consistent stranger.
TEST(SimulatedListeningReceiver, AForeignSessionFaultAnswersUnderAnotherSession) {
    ListeningRoom rig({0.5, 0.5});
    auto& m = rig.add({1.5, 0}, {}, {Fault::foreignSession});
    rig.listen(ListenerAcousticCue::handClap);
    EXPECT_EQ(m.phases(), (Phases{"awaitingLocalApproval", "ready", "listening", "completed"}));
    ASSERT_EQ(m.observations.size(), 1u);
    const auto foreign = m.observations[0].sessionID;
    EXPECT_NE(foreign, rig.request.sessionID);
    for (const auto& status : m.statuses) EXPECT_EQ(status.sessionID, foreign);
}

TEST(SimulatedListeningReceiver, EachFaultHasItsStatus) {
    struct Row {
        Fault fault;
        Phases expected;
        std::size_t observations;
    };
    // Each row lists all the statuses from one run of listen, the answers to the prepare and to
    // the begin alike. Denied approval is the one refusal that comes after awaitingLocalApproval;
    // the other three come at once.
    const Row rows[] = {
        {Fault::deny,
         {"awaitingLocalApproval", "rejected:authorizationDenied", "rejected:invalidRequest"},
         0},
        {Fault::busy, {"rejected:busy", "rejected:invalidRequest"}, 0},
        {Fault::noMicrophonePermission,
         {"rejected:microphonePermissionDenied", "rejected:invalidRequest"},
         0},
        {Fault::bluetoothInput, {"rejected:unsupportedRoute", "rejected:invalidRequest"}, 0},
        {Fault::silence,
         {"awaitingLocalApproval", "ready", "listening", "failed:signalNotFound"},
         0},
        {Fault::uncertainClock,
         {"awaitingLocalApproval", "ready", "failed:clockSynchronizationUnavailable"},
         0},
        {Fault::secondObservation, {"awaitingLocalApproval", "ready", "listening", "completed"}, 2},
    };
    // A refused prepare leaves nothing to begin, so the begin that follows
    // is refused as well.
    for (const auto& row : rows) {
        // Every row gets a new room, so nothing prepared or heard under one fault reaches the
        // next.
        ListeningRoom rig({0.5, 0.5}, 0.5, 3);
        auto& m = rig.add({1.5, 0}, {}, {row.fault});
        rig.listen(ListenerAcousticCue::spokenPlosive);
        EXPECT_EQ(m.phases(), row.expected) << static_cast<int>(row.fault);
        EXPECT_EQ(m.observations.size(), row.observations) << static_cast<int>(row.fault);
    }
}

// The first half sends controls that must be refused, each wrong in one way. The second half runs
// a proper attempt, with a wrong begin in the middle, and cancels it twice.
TEST(SimulatedListeningReceiver, RefusesWhatIsNotItsOwnAndAnswersACancelOnce) {
    ListeningRoom rig;
    auto& m = rig.add({1, 1});
    auto foreign = rig.captureRequest(m);
    foreign.deviceSessionID = Uuid::random();
    rig.send(m, {Control::Prepare{foreign}});
    auto stale = rig.captureRequest(m);
    stale.placementRevision = kRevision - 1;
    rig.send(m, {Control::Prepare{stale}});
    auto malformed = rig.captureRequest(m);
    // The right session and revision do not help here: the length of the capture alone makes the
    // request invalid.
    malformed.captureDurationMilliseconds = 1000;
    rig.send(m, {Control::Prepare{malformed}});
    auto anonymous = rig.captureRequest(m);
    anonymous.localization.challengeID = Uuid::zero();
    rig.send(m, {Control::Prepare{anonymous}});  // no valid status can answer it
    rig.send(m, {rig.begin(m)});                 // nothing was prepared
    // Five controls give four statuses: the foreign, stale and malformed prepares and the begin
    // are each rejected, while the prepare with the zero challenge gets no answer.
    EXPECT_EQ(m.phases(), (Phases{"rejected:invalidRequest", "rejected:invalidRequest",
                                  "rejected:invalidRequest", "rejected:invalidRequest"}));

    m.statuses.clear();
    rig.send(m, {Control::Prepare{rig.captureRequest(m)}});
    // A begin on another calibration is refused but does not use up the prepared attempt, so the
    // correct begin after it still starts listening.
    auto otherClock = rig.begin(m);
    otherClock.clockCalibrationID = Uuid::random();
    rig.send(m, {otherClock});
    rig.send(m, {rig.begin(m)});
    const Control::Cancel cancel{rig.request.sessionID, rig.request.challengeID, m.deviceSession,
                                 m.id};
    rig.send(m, {cancel});
    // The attempt is over after the first cancel, so this one adds no second "cancelled".
    rig.send(m, {cancel});
    // Runs past the time at which the cue and the end of the capture would have come, to show that
    // a cancelled attempt reports nothing later.
    rig.runner->advance(2s);
    EXPECT_EQ(m.phases(), (Phases{"awaitingLocalApproval", "ready", "rejected:invalidRequest",
                                  "listening", "cancelled"}));
    EXPECT_TRUE(m.observations.empty());
}

TEST(SimulationWorld, ReadsTheListenerAndEachReceiversListeningAndMoves) {
    const auto world = SimulationWorld::parse(R"({
        "listener": {"place": {"x": 0.5, "y": 2}, "cue": "spokenPlosive", "levelAtOneMetre": 0.2,
                     "afterLastBeginMilliseconds": 450, "seed": 9},
        "receivers": [
            {"name": "Left",
             "listening": {"faults": ["deny", "foreign-session"], "clockErrorMilliseconds": 0.25},
             "motion": [{"afterMilliseconds": 4000, "attitudeDeltaDegrees": 12,
                         "peakUserAccelerationG": 0.2, "peakRotationRateRadiansPerSecond": 0.9,
                         "movingForMilliseconds": 600, "to": {"x": 1, "y": -1}}]},
            {"name": "Right", "motion": [{"from": "signal", "afterMilliseconds": 250}]}
        ]})");
    ASSERT_TRUE(world.listener.has_value());
    SimulatedListenerScript listener;
    // The JSON gives no z, which is read as 0. Comparing the whole script also checks that fields
    // the JSON leaves out keep their defaults.
    listener.place = {0.5, 2, 0};
    listener.cue = ListenerAcousticCue::spokenPlosive;
    listener.levelAtOneMetre = 0.2;
    listener.afterLastBegin = 450ms;
    listener.seed = 9;
    EXPECT_EQ(*world.listener, listener);
    const auto& left = world.receivers[0];
    EXPECT_EQ(left.listeningFaults, (std::vector<Fault>{Fault::deny, Fault::foreignSession}));
    EXPECT_EQ(left.listeningClockErrorMilliseconds, 0.25);
    SimulatedSpeakerMove move;
    move.startsAfter = 4000ms;
    move.movesTo = RoomPoint{1, -1, 0};
    move.attitudeDeltaDegrees = 12;
    move.peakUserAccelerationG = 0.2;
    move.peakRotationRateRadiansPerSecond = 0.9;
    move.movingFor = 600ms;
    EXPECT_EQ(left.moves, (std::vector<SimulatedSpeakerMove>{move}));
    // Right's move waits for the simulator's signal, then 250 ms.
    ASSERT_EQ(world.receivers[1].moves.size(), 1u);
    EXPECT_TRUE(world.receivers[1].moves[0].afterSignal);
    EXPECT_EQ(world.receivers[1].moves[0].startsAfter, 250ms);
    EXPECT_FALSE(left.moves[0].afterSignal);
    // Without a cue the listener makes the one the host asks for.
    EXPECT_FALSE(SimulationWorld::parse(R"({"listener": {}, "receivers": [{"name": "A"}]})")
                     .listener->cue.has_value());
    EXPECT_FALSE(SimulationWorld::parse(R"({"receivers": [{"name": "A"}]})").listener);

    // Each text has one mistake, paired with the message that must name its exact path, including
    // list indexes such as receivers[0].motion[0].
    const std::pair<const char*, const char*> mistakes[] = {
        {R"({"listener": {"cue": "whistle"}, "receivers": [{"name": "A"}]})",
         "listener: cue: not a cue: whistle"},
        {R"({"listener": {"levelAtOneMetre": 2}, "receivers": [{"name": "A"}]})",
         "listener.levelAtOneMetre: expected a number from 0 to 1"},
        {R"({"listener": {"loudness": 1}, "receivers": [{"name": "A"}]})",
         "listener.loudness: not a key"},
        {R"({"receivers": [{"name": "A", "listening": {"faults": ["shy"]}}]})",
         "receivers[0].listening.faults[0]: not a fault: shy"},
        {R"({"receivers": [{"name": "A", "motion": [{"attitudeDeltaDegrees": 181}]}]})",
         "receivers[0].motion[0].attitudeDeltaDegrees: expected a number from 0 to 180"},
        {R"({"receivers": [{"name": "A", "motion": [{"to": {"w": 1}}]}]})",
         "receivers[0].motion[0].to.w: not a key"},
        {R"({"receivers": [{"name": "A", "motion": [{"from": "tap"}]}]})",
         "receivers[0].motion[0]: from: expected sessionStart or signal"},
    };
    for (const auto& [text, error] : mistakes) {
        try {
            (void)SimulationWorld::parse(text);
            // Records the failure without leaving the loop, so one text that is wrongly accepted
            // does not hide the results of the others.
            ADD_FAILURE() << text << " was read";
        } catch (const SimulationWorldError& thrown) {
            // Looks for the expected text anywhere in the message, so words around it are allowed.
            EXPECT_NE(std::string(thrown.what()).find(error), std::string::npos)
                << text << " -> " << thrown.what();
        }
    }
    for (const char* name :
         {"deny", "busy", "no-microphone-permission", "bluetooth-input", "silence",
          "uncertain-clock", "second-observation", "foreign-session"}) {
        EXPECT_TRUE(SimulatedListeningReceiver::parseFault(name)) << name;
    }
    // Names are matched by case, so a capital letter makes an unknown fault.
    EXPECT_FALSE(SimulatedListeningReceiver::parseFault("Deny"));
}

// Plays a default move and pins both reports to the millisecond by stopping 1 ms short of each:
// the first comes at 800 ms and the second 1500 ms later, at 2300 ms.
TEST(SimulatedSpeakerMove, ReportsWhileItSettlesAndOnceItHasBeenStill) {
    ManualTaskRunner runner;
    const auto speaker = DeviceID::random();
    const auto session = Uuid::random();
    std::vector<SpeakerPlacementMotionReport> reports;
    const auto handles = SimulatedSpeakerMove{}.play(
        runner, speaker, session, 4, [&](SpeakerPlacementMotionReport r) { reports.push_back(r); });
    runner.advance(799ms);
    EXPECT_TRUE(reports.empty());
    runner.advance(1ms);
    ASSERT_EQ(reports.size(), 1u);
    runner.advance(1499ms);
    EXPECT_EQ(reports.size(), 1u);
    runner.advance(1ms);
    ASSERT_EQ(reports.size(), 2u);
    using Decision = SpeakerPlacementChangeDecision;
    // The first report is sent while the speaker is still settling, so the host has to wait; the
    // second says it is still, and only then is a new calibration asked for.
    const Decision expected[] = {Decision::waitUntilStable, Decision::recalibrationRequired};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NO_THROW(reports[i].validate());
        EXPECT_EQ(reports[i].deviceSessionID, session);
        EXPECT_EQ(reports[i].evidence.deviceID, speaker);
        // The move was played from revision 4, and both reports carry 5: one move raises the
        // revision once, not once for each report.
        EXPECT_EQ(reports[i].evidence.placementRevision, 5u);
        EXPECT_EQ(SpeakerPlacementChangeDetector::decide(reports[i].evidence), expected[i]);
    }
}

// The RMS of the cue's first 10 ms at 1 m.
double onsetLevel(ListenerAcousticCue cue, double level, std::uint64_t seed) {
    // Renders the cue from the same seed the listener will use, so the level measured here is that
    // of the cue actually made. At 48,000 samples a second, 10 ms is the 480 samples summed below.
    const auto samples = SimulatedListenerCue::samples(cue, 48000, level, seed);
    double sum = 0;
    for (std::size_t i = 0; i < 480; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / 480);
}

// A receiver's clock calibration reports 0.3 ms of uncertainty and is off
// by an error drawn from N(0, 0.1 ms): the reported uncertainty is three
// deviations.
double clockError(std::mt19937_64& random) {
    // Builds a new distribution for each draw, so no value it may have kept back carries over from
    // one call to the next.
    return std::normal_distribution<double>(0, 0.1)(random);
}

// A microphone as a phone on a shelf: ±50 ppm, two reflections, and noise
// 20 dB below the cue's onset as heard by the farthest microphone.
RoomDevice shelfPhone(std::mt19937_64& random, double noiseRMS) {
    std::uniform_real_distribution<double> ppm(-50, 50);
    std::uniform_real_distribution<double> delay(2, 9);
    std::uniform_real_distribution<double> gain(0.2, 0.5);
    RoomDevice device;
    device.sampleClockPPM = ppm(random);
    device.noiseRMS = noiseRMS;
    device.noiseSeed = random();
    // Values in braces are drawn from left to right, which keeps the sequence fixed for a seed.
    // The first reflection gets a delay from 2 to 9 and a gain from 0.2 to 0.5; the second a delay
    // from 8 to 15 and a gain from 0.1 to 0.25.
    device.reflections = {{delay(random), gain(random)}, {delay(random) + 6, gain(random) / 2}};
    return device;
}

// The share of seeded two-microphone attempts in which the direction hint
// names the truly closer microphone.
double directionHitRate(ListenerAcousticCue cue, int trials, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> spacing(2, 4);
    std::uniform_real_distribution<double> across(-1.5, 1.5);
    int hits = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const double half = spacing(random) / 2;
        const AcousticPoint2D a{-half, 0}, b{half, 0};
        AcousticPoint2D listener;
        // Draws again until one microphone is closer by at least 0.5 m, about 1.46 ms of sound.
        // Nearer the middle, neither answer would be clearly right and the rate would measure
        // chance.
        do {
            listener = {std::uniform_real_distribution<double>(-half - 0.5, half + 0.5)(random),
                        across(random)};
        } while (std::fabs(listener.distance(a) - listener.distance(b)) < 0.5);
        const double level = 0.3;
        const double farthest = std::max(listener.distance(a), listener.distance(b));
        const auto cueSeed = random();
        // The level falls with distance, and a tenth of the amplitude is 20 dB less. An onset of
        // 0.1 at 1 m is 0.05 at 2 m, which gives noise of 0.005.
        const double noise = onsetLevel(cue, level, cueSeed) / farthest / 10;
        ListeningRoom rig(listener, level, cueSeed);
        auto& first = rig.add(a, shelfPhone(random, noise), {}, clockError(random));
        auto& second = rig.add(b, shelfPhone(random, noise), {}, clockError(random));
        rig.listen(cue);
        const auto closer = listener.distance(a) < listener.distance(b) ? first.id : second.id;
        // An attempt that one microphone missed is skipped here but still counts in trials, so it
        // lowers the rate like a wrong answer.
        if (rig.observations().size() != 2) continue;
        const auto estimate =
            ListenerAcousticDirectionEstimator::estimate(rig.request, rig.observations());
        if (estimate.directionHint->closerMicrophoneID == closer) ++hits;
    }
    return static_cast<double>(hits) / trials;
}

// How late each microphone reports the cue at 20 dB at the farthest one,
// with exact clocks: the budget the accuracy margins below rest on. The
// noise's largest sample in the 100 ms background is about 4 deviations,
// so the sample threshold is about 12 deviations, 0.8 of the clap burst's
// deviation: a burst sample crosses it within a few samples. An arrival
// in the last ~10 % of a 5 ms window leaves too little burst for the
// window's energy, and the onset is then found early in the next window:
// at most about 25 samples (0.5 ms) late. The room band-limits what it
// renders with a windowed sinc, whose ringing before a loud burst sample
// can cross the threshold up to its half-width (16 samples, 0.33 ms) early.
TEST(SimulatedListeningReceiver, TheOnsetLagAt20DecibelsStaysWithinItsBudget) {
    for (const auto cue : {ListenerAcousticCue::handClap, ListenerAcousticCue::spokenPlosive}) {
        // Each cue has its own fixed seed, so its hundred rooms do not change when the other cue's
        // are altered.
        std::mt19937_64 random(cue == ListenerAcousticCue::handClap ? 7 : 8);
        std::uniform_real_distribution<double> across(-1.5, 1.5);
        std::vector<double> lags;
        for (int trial = 0; trial < 100; ++trial) {
            const AcousticPoint2D a{-1.5, 0}, b{1.5, 0};
            const AcousticPoint2D listener{across(random), across(random)};
            const double level = 0.3;
            const auto cueSeed = random();
            const double farthest = std::max(listener.distance(a), listener.distance(b));
            const double noise = onsetLevel(cue, level, cueSeed) / farthest / 10;
            ListeningRoom rig(listener, level, cueSeed);
            // The clock error keeps its default of 0, which leaves the detection of the onset as
            // the main source of lag. The phone's noise, reflections and sample rate offset still
            // apply.
            rig.add(a, shelfPhone(random, noise));
            rig.add(b, shelfPhone(random, noise));
            rig.listen(cue);
            for (const auto& m : rig.microphones) {
                // Every microphone must hear every cue here, while the rate tests count a miss as
                // a failed trial. This also guards the access to the first observation below.
                ASSERT_EQ(m->observations.size(), 1u) << trial;
                // A positive lag means the cue was reported late, a negative one that it was
                // reported early.
                lags.push_back((rig.correctedArrivalNanoseconds(m->observations[0]) -
                                rig.trueArrivalNanoseconds(*m)) /
                               1e6);
            }
        }
        std::sort(lags.begin(), lags.end());
        // Needs the sorted list and rounds the index down. With 200 lags, a share of 0.5 reads
        // index 99 and 0.9 reads index 179.
        const auto at = [&](double share) {
            return lags[static_cast<std::size_t>(share * static_cast<double>(lags.size() - 1))];
        };
        std::cout << "    " << caseName(cue) << " onset lag (ms): median " << at(0.5) << ", 90 % "
                  << at(0.9) << ", 99 % " << at(0.99) << ", worst " << lags.back() << ", earliest "
                  << lags.front() << "\n";
        // At 48 samples per millisecond, a half width of 16 samples is 0.33 ms, the earliest that
        // ringing can set off the detection.
        const double ringing = SimulatedRoom::kInterpolationHalfWidth / 48.0;
        EXPECT_GT(lags.front(), -ringing);
        EXPECT_LT(std::fabs(at(0.5)), 0.05);
        EXPECT_LT(at(0.9), 0.2);
        // Leaves 0.1 ms above the 0.5 ms that a late onset is expected to cost at worst.
        EXPECT_LT(lags.back(), 0.6);
    }
}

TEST(SimulatedListeningReceiver, TwoEndMicrophonesNameTheCloserOneAt20Decibels) {
    // Of 200 attempts, at least 190 must be right for the clap and 170 for the plosive.
    EXPECT_GE(directionHitRate(ListenerAcousticCue::handClap, 200, 1), 0.95);
    EXPECT_GE(directionHitRate(ListenerAcousticCue::spokenPlosive, 200, 2), 0.85);
}

TEST(SimulatedListeningReceiver, ThreeOrFourMicrophonesPlaceAClapWithin30Centimetres) {
    std::mt19937_64 random(19106);
    std::uniform_real_distribution<double> side(2, 4);
    int hits = 0;
    constexpr int kTrials = 200;
    for (int trial = 0; trial < kTrials; ++trial) {
        const double width = side(random);
        const double depth = side(random);
        std::vector<AcousticPoint2D> corners{{0, 0}, {width, 0}, {width, depth}, {0, depth}};
        // Even trials drop the corner at (0, depth), so half the trials run with three microphones
        // and half with four.
        if (trial % 2 == 0) corners.pop_back();
        // Keeps the listener at least 0.5 m inside each side; in the narrowest room, 2 m wide, x
        // lies between 0.5 and 1.5.
        const AcousticPoint2D listener{
            std::uniform_real_distribution<double>(0.5, width - 0.5)(random),
            std::uniform_real_distribution<double>(0.5, depth - 0.5)(random)};
        double farthest = 0;
        for (const auto& c : corners) farthest = std::max(farthest, listener.distance(c));
        const double level = 0.3;
        const auto cueSeed = random();
        const double noise =
            onsetLevel(ListenerAcousticCue::handClap, level, cueSeed) / farthest / 10;
        ListeningRoom rig(listener, level, cueSeed);
        // The rooms start at the origin and reach up to 4 m, beyond the default region's 3 m. This
        // has to come before listen, which copies the request into each prepare.
        rig.request.searchRegion = {0, width, 0, depth};
        for (const auto& c : corners) rig.add(c, shelfPhone(random, noise), {}, clockError(random));
        rig.listen(ListenerAcousticCue::handClap);
        // Every corner has to report. A trial with a missing observation is not estimated from the
        // rest but counts as a miss, because the share below is taken of all trials.
        if (rig.observations().size() != corners.size()) continue;
        const auto estimate =
            ListenerAcousticLocalizer::estimate(rig.request, rig.placements(), rig.observations());
        if (estimate.position && estimate.position->distance(listener) <= 0.3) ++hits;
    }
    // At least 180 of the 200 trials must land within 0.3 m. Rooms with three and four microphones
    // are counted together, so the limit does not hold for either kind alone.
    EXPECT_GE(static_cast<double>(hits) / kTrials, 0.90);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
