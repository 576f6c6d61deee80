// Listener localization end to end on the receivers' side: simulated
// receivers in one room with a listener, over loopback pairing sessions on
// one manual runner, so the room's time is virtual while the sockets are
// real. The test sends what the host's listener flow sends: a device
// session, the program-audio start and clock calibration the capture is
// bound to, then prepare, begin and cancel; the room's truth judges what
// comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/listener/speaker_placement_motion_report.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "tools/receiver-sim/receiver/simulated_receiver.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/pairing/host_pairing_session.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;
using Control = ListenerLocalizationControl;
using Fault = SimulatedListeningReceiver::Fault;
using Phases = std::vector<std::string>;

// Used both to build the room and to work out the true arrivals, so the two can't drift apart. At
// this speed 0.3 ms of timing error is about 10 cm of path.
constexpr double kSpeedOfSound = 343.2;

// What one receiver in a test is like. The defaults let a test write only what differs: a place
// alone means no faults, no moves and 5 ms of input latency.
struct Receiver {
    Receiver(AcousticPoint2D place, std::vector<Fault> faultsToPlay = {},
             std::vector<SimulatedSpeakerMove> movesToMake = {}, double latency = 5)
        : at(place),
          faults(std::move(faultsToPlay)),
          moves(std::move(movesToMake)),
          inputLatencyMilliseconds(latency) {}

    AcousticPoint2D at;
    std::vector<Fault> faults;
    std::vector<SimulatedSpeakerMove> moves;
    double inputLatencyMilliseconds;
};

// Receivers the host already trusts, each paired, in a device session with
// the audio role and holding an acknowledged clock calibration.
class ListeningRoad {
public:
    // Builds the room and its listener, then both ends of a connection for each receiver, and
    // finally takes each one through `beginSession`. When it returns, a test can send listening
    // commands at once.
    ListeningRoad(AcousticPoint2D listenerAt, std::vector<Receiver> receivers) {
        room_ = std::make_shared<SimulatedRoom>([r = runner_] { return r->now(); }, kSpeedOfSound);
        SimulatedListenerScript script;
        script.place = {listenerAt.xMeters, listenerAt.yMeters, 0};
        script.seed = 43;
        listener = SimulatedListener::create(room_, script);
        sides_.reserve(receivers.size());
        for (std::size_t i = 0; i < receivers.size(); ++i) {
            // The callbacks below capture this reference. Each `Side` sits behind a `unique_ptr`,
            // so its address stays the same however the vector grows.
            auto& side = *sides_.emplace_back(std::make_unique<Side>());
            side.at = receivers[i].at;
            side.store.trustHost(hostID_, hostIdentity_.signingPublicKey());
            RoomDevice device;
            device.place = {side.at.xMeters, side.at.yMeters, 0};
            // The true and the reported latency are equal, so a receiver's report of its own
            // latency can be subtracted exactly. Milliseconds become seconds here: 12 gives 0.012.
            device.inputLatencySeconds = device.reportedInputLatencySeconds =
                receivers[i].inputLatencyMilliseconds / 1000;
            device.noiseRMS = 1e-4;
            // A seed per receiver gives each microphone its own noise, and the same noise on each
            // run.
            device.noiseSeed = 100 + i;
            SimulatedReceiver::Options options;
            options.name = "Speaker " + std::to_string(i + 1);
            options.queue = runner_;
            options.autoApprove = true;
            options.room = room_;
            options.roomDevice = room_->addDevice(device);
            options.listener = listener;
            options.listeningFaults = receivers[i].faults;
            options.moves = receivers[i].moves;
            side.receiver = SimulatedReceiver::create(runtime_, side.store, options);
            auto [hostStream, receiverStream] = makeLocalControlStreamPair(runtime_.context());
            side.connection = ControlConnection::make(
                runner_, hostStream, {true, false, ControlConnectionTimeouts::host(), {}});
            // The host looks the receiver's key up by device ID. Only this side's receiver is
            // known here; another ID gets no key.
            side.session = HostPairingSession::make(
                side.connection, runner_, hostID_, "Brelvane Host · 1A2B", hostIdentity_,
                [&side](const DeviceID& id) -> std::optional<Bytes> {
                    if (id == side.store.deviceID())
                        return side.store.identity().signingPublicKey();
                    return std::nullopt;
                },
                true);
            // Both callbacks are set before `start`, so no pairing event or message can come in
            // unheard.
            side.session->onPaired = [&side](PairedPeer) { side.paired = true; };
            side.session->onSecureMessage = [&side](DeviceID, ControlMessage message) {
                side.messages.push_back(std::move(message));
            };
            side.session->start();
            side.receiver->accept(receiverStream, std::nullopt);
        }
        // Runs once all receivers are connected. A failed ASSERT in `beginSession` leaves only
        // that function: the test is marked failed, but the constructor goes on.
        for (auto& side : sides_) beginSession(*side);
    }
    // Ends both sides of each connection, then lets a virtual second pass and drains the queue, so
    // work that is still waiting runs while the sides its callbacks refer to exist.
    ~ListeningRoad() {
        for (auto& side : sides_) {
            side->session->cancel();
            side->receiver->disconnectAll();
        }
        runner_->advance(1s);
        runner_->runUntilIdle();
    }

    std::size_t size() const { return sides_.size(); }
    DeviceID id(std::size_t i) const { return sides_[i]->receiver->deviceID(); }
    const Uuid& deviceSession(std::size_t i) const { return sides_[i]->deviceSession; }

    // A request the receiver accepts as it stands, provided the placement revision is current; the
    // tests spoil single fields of it. Its capture of 1200 ms must stay shorter than the time
    // `localize` lets pass.
    ListenerMicrophoneCaptureRequest captureRequest(std::size_t i,
                                                    std::uint64_t placementRevision = 1) const {
        return {request,
                sides_[i]->deviceSession,
                id(i),
                sides_[i]->calibration,
                placementRevision,
                1200,
                true,
                true};
    }
    // Repeats the IDs that `captureRequest` uses for the same receiver, so that the begin refers
    // to the prepared attempt.
    Control::Begin begin(std::size_t i) const {
        return {request.sessionID, request.challengeID, sides_[i]->deviceSession, id(i),
                sides_[i]->calibration};
    }
    void send(std::size_t i, Control control) {
        sides_[i]->session->sendSecureMessage(
            ControlMessage::make<Kind::listenerLocalization>(std::move(control)));
    }

    // Picks the payloads of one message kind out of all that receiver i has sent since its session
    // was set up, in order of arrival. The result is a copy, so it doesn't grow while a test
    // pumps.
    template <Kind K>
    std::vector<typename ControlMessage::Case<K>::PayloadType> received(std::size_t i) const {
        std::vector<typename ControlMessage::Case<K>::PayloadType> found;
        for (const auto& m : sides_[i]->messages) {
            if (const auto* c = m.getIf<K>()) found.push_back(c->payload);
        }
        return found;
    }
    std::vector<ListenerLocalizationStatus> statuses(std::size_t i) const {
        return received<Kind::listenerLocalizationStatus>(i);
    }
    std::vector<ListenerArrivalObservation> observations(std::size_t i) const {
        return received<Kind::listenerArrivalObservation>(i);
    }
    // Turns each status into its phase name, followed by a colon and the failure if there is one,
    // as in "rejected:busy". The tests compare whole histories this way.
    Phases phases(std::size_t i) const {
        Phases out;
        for (const auto& s : statuses(i)) {
            out.push_back(std::string(caseName(s.phase)) +
                          (s.failure ? ":" + std::string(caseName(*s.failure)) : ""));
        }
        return out;
    }
    std::string lastPhase(std::size_t i) const {
        const auto all = phases(i);
        return all.empty() ? "" : all.back();
    }

    // Waits, on frozen virtual time, until `done` holds.
    bool pumpUntil(const std::function<bool()>& done) { return testing::pumpUntil(*runner_, done); }
    // Waits until receiver i has said `count` statuses.
    bool statusCount(std::size_t i, std::size_t count) {
        // Asks for at least `count`, as several statuses may come in during one pump. A test that
        // needs the exact number checks it afterwards.
        return pumpUntil([&] { return statuses(i).size() >= count; });
    }
    void advance(std::chrono::nanoseconds by) { runner_->advance(by); }

    // The host flow: prepare every receiver, begin those that are ready
    // once all have answered, then let the room's time run.
    void localize() {
        // Each receiver's answer to this prepare is a status after the ones
        // it has already said (an earlier refusal must not pass for it).
        std::vector<std::size_t> said;
        for (std::size_t i = 0; i < size(); ++i) said.push_back(statuses(i).size());
        for (std::size_t i = 0; i < size(); ++i) send(i, {Control::Prepare{captureRequest(i)}});
        ASSERT_TRUE(pumpUntil([&] {
            for (std::size_t i = 0; i < size(); ++i) {
                // After six refusals, for example, `said[i]` is 6 and only a seventh status can
                // count as the answer.
                if (statuses(i).size() <= said[i]) return false;
                const auto last = lastPhase(i);
                // `rfind` from position 0 tests for a prefix, so a rejection counts whatever its
                // reason. While a receiver is still at "awaitingLocalApproval" the wait goes on.
                if (last != "ready" && last.rfind("rejected", 0) != 0) return false;
            }
            return true;
        }));
        std::vector<std::size_t> begun;
        for (std::size_t i = 0; i < size(); ++i) {
            // A receiver that refused gets no begin, so its history ends with the rejection.
            if (lastPhase(i) != "ready") continue;
            send(i, {begin(i)});
            begun.push_back(i);
        }
        // Every begin has arrived before the room's time moves.
        ASSERT_TRUE(pumpUntil([&] {
            for (const auto i : begun) {
                const auto last = lastPhase(i);
                // Any phase after "ready" shows that the begin arrived, including a failure such
                // as the one for an uncertain clock.
                if (last == "ready") return false;
            }
            return true;
        }));
        // 100 ms more than the capture lasts, so each window closes within this single step. A
        // begin that arrived only afterwards would open its window too late to hear the same cue.
        advance(1300ms);
        ASSERT_TRUE(pumpUntil([&] {
            for (const auto i : begun) {
                const auto last = lastPhase(i);
                // Completed and failed both end the wait; which of them is right is for the test
                // to say.
                if (last == "listening") return false;
            }
            return true;
        }));
    }

    // When the cue truly reached receiver i's microphone, on the host clock.
    double trueArrivalNanoseconds(std::size_t i) const {
        // Without a cue the result is 0. Otherwise the flight is added to the cue's time: from
        // (0.4, -0.3) to (-2, -1.5) is about 2.68 m, or some 7.82 million ns. Distance in the
        // plane is enough because listener and receivers are all placed at height 0.
        const auto cue = listener->cueRoomTime(request.challengeID);
        return cue ? static_cast<double>(*cue) +
                         listener->truePosition().distance(sides_[i]->at) / kSpeedOfSound * 1e9
                   : 0;
    }

    std::shared_ptr<SimulatedListener> listener;
    // One session and one challenge for the life of the road, so prepare, begin, cancel and the
    // look-up of the cue all mean the same attempt.
    ListenerLocalizationRequest request{
        Uuid::random(), Uuid::random(), ListenerAcousticCue::handClap, {-3, 3, -3, 3}, false};

private:
    // Both ends of one connection, with what the host has heard over it. The two IDs are drawn
    // once, so each later request for this receiver names the session and calibration set up in
    // `beginSession`.
    struct Side {
        AcousticPoint2D at;
        ReceiverTrustStore store;
        std::shared_ptr<SimulatedReceiver> receiver;
        std::shared_ptr<ControlConnection> connection;
        std::shared_ptr<HostPairingSession> session;
        std::vector<ControlMessage> messages;
        bool paired = false;
        Uuid deviceSession = Uuid::random();
        Uuid calibration = Uuid::random();
    };

    // What the host does before it may ask a receiver to listen.
    void beginSession(Side& side) {
        const auto receiverID = side.receiver->deviceID();
        // Checks the kind before it calls `accept`, so a predicate may use the result of `getIf`
        // for that kind without a null check.
        const auto has = [&side](Kind kind, auto accept) {
            for (const auto& m : side.messages) {
                if (m.kind() == kind && accept(m)) return true;
            }
            return false;
        };
        const auto any = [](const ControlMessage&) { return true; };
        ASSERT_TRUE(pumpUntil([&] { return side.paired; }));
        side.session->sendSecureMessage(ControlMessage::make<Kind::beginDeviceSession>(
            DeviceSessionRequest{side.deviceSession, receiverID, DeviceSessionRoles::audio}));
        ASSERT_TRUE(pumpUntil([&] { return has(Kind::programAudioReady, any); }));
        // The receiver hands out this token when its audio is ready, and both the start and the
        // calibration below must carry it, so neither can be sent before that message is in.
        Bytes token;
        for (const auto& m : side.messages) {
            if (const auto* ready = m.getIf<Kind::programAudioReady>())
                token = ready->audioSessionToken;
        }
        const Uuid audioSession = Uuid::random();
        const ProgramAudioConfiguration configuration{
            audioSession, receiverID, token, 7, {1.0, 1.0}, 0.8, 430, {}, {}, {}, {}, 0};
        side.session->sendSecureMessage(ControlMessage::make<Kind::programAudio>(
            ProgramAudioControl{ProgramAudioControl::Start{configuration}}));
        const std::uint64_t now = runner_->now();
        // Host and receiver read the same runner, so one instant stands for both clocks, with no
        // drift between them. The 0.3 and 0.95 come back in each observation as clock uncertainty
        // and clock confidence, where the first test looks for them.
        const DistributedAudioClockMapping mapping{now, now, 0, 1, 0.3, 0.95};
        side.session->sendSecureMessage(ControlMessage::make<Kind::programAudio>(
            ProgramAudioControl{ProgramAudioControl::ClockCalibration{
                {audioSession, receiverID, token, Uuid::random(), side.calibration, mapping}}}));
        // An audio status that doesn't name this calibration isn't enough, since the start may
        // draw one of its own.
        ASSERT_TRUE(pumpUntil([&] {
            return has(Kind::programAudioStatus, [&](const ControlMessage& m) {
                return m.getIf<Kind::programAudioStatus>()->payload.clockCalibrationID ==
                       side.calibration;
            });
        }));
        // The acknowledgement reaches the receiver's record on its own queue.
        ASSERT_TRUE(pumpUntil([&] {
            const auto hosts = side.receiver->hosts();
            return !hosts.empty() && hosts.back().clockCalibration.has_value();
        }));
        // Drops the set-up traffic, so that the tests count and index messages from the first
        // listening command on.
        side.messages.clear();
    }

    // Declared before the sides and therefore destroyed after them, so the connections are gone
    // before the runtime whose context their streams use.
    IoRuntime runtime_{2};
    std::shared_ptr<ManualTaskRunner> runner_ = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<SimulatedRoom> room_;
    DeviceIdentity hostIdentity_;
    DeviceID hostID_ = DeviceID::random();
    std::vector<std::unique_ptr<Side>> sides_;
};

// The second receiver has 12 ms of input latency and the others 5, so a latency that was ignored
// or mixed up between receivers would show.
TEST(ListeningRoad, ThreeReceiversReportTheClapWithinAThirdOfAMillisecond) {
    ListeningRoad road({0.4, -0.3}, {{{-2, -1.5}}, {{2.2, -1.8}, {}, {}, 12}, {{0.3, 2.4}}});
    road.localize();
    for (std::size_t i = 0; i < road.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(road.phases(i),
                  (Phases{"awaitingLocalApproval", "ready", "listening", "completed"}));
        for (const auto& status : road.statuses(i)) {
            EXPECT_NO_THROW(status.validate());
            EXPECT_EQ(status.sessionID, road.request.sessionID);
            EXPECT_EQ(status.receiverID, road.id(i));
        }
        const auto observations = road.observations(i);
        // Stops the test before `observations[0]` is read from an empty list.
        ASSERT_EQ(observations.size(), 1u);
        const auto& o = observations[0];
        EXPECT_NO_THROW(o.validate());
        EXPECT_EQ(o.microphoneID, road.id(i));
        EXPECT_EQ(o.deviceSessionID, road.deviceSession(i));
        EXPECT_EQ(o.clockCalibrationID, road.captureRequest(i).clockCalibrationID);
        EXPECT_EQ(o.placementRevision, 1u);
        EXPECT_EQ(o.inputRoute, AcousticAudioRouteKind::builtIn);
        // The calibration's own confidence and uncertainty.
        EXPECT_EQ(o.clockConfidence, 0.95);
        EXPECT_EQ(o.clockUncertaintyMilliseconds, 0.3);
        EXPECT_EQ(o.inputLatencyMilliseconds, i == 1 ? 12 : 5);
        // The reported arrival still contains the microphone's input latency. For the second
        // receiver 12 ms is 12,000,000 ns, forty times the tolerance below, so leaving the
        // subtraction out can't pass unnoticed.
        const double corrected =
            static_cast<double>(o.arrivalMasterTimeNanoseconds) - o.inputLatencyMilliseconds * 1e6;
        EXPECT_NEAR(corrected, road.trueArrivalNanoseconds(i), 300'000);
    }
    // The room's listener placed itself from the three observations.
    const auto outcomes = road.listener->outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].estimate && outcomes[0].estimate->position) << outcomes[0].refusal;
    // In metres, and looser than the timing check, because the position combines the errors of
    // three arrivals.
    EXPECT_LT(outcomes[0].estimate->position->distance(road.listener->truePosition()), 0.3);
}

TEST(ListeningRoad, EachFaultHasItsStatus) {
    struct Row {
        Fault fault;
        Phases expected;
        std::size_t observations;
    };
    // The phases show where each fault strikes. Busy, a missing permission and a Bluetooth input
    // are refused before approval is asked for, and a denial comes right after it. An uncertain
    // clock fails only at the begin, and silence only once the window has run. The last two rows
    // end like a sound attempt, so the checks further down have to tell them apart.
    const Row rows[] = {
        {Fault::deny, {"awaitingLocalApproval", "rejected:authorizationDenied"}, 0},
        {Fault::busy, {"rejected:busy"}, 0},
        {Fault::noMicrophonePermission, {"rejected:microphonePermissionDenied"}, 0},
        {Fault::bluetoothInput, {"rejected:unsupportedRoute"}, 0},
        {Fault::silence,
         {"awaitingLocalApproval", "ready", "listening", "failed:signalNotFound"},
         0},
        {Fault::uncertainClock,
         {"awaitingLocalApproval", "ready", "failed:clockSynchronizationUnavailable"},
         0},
        {Fault::secondObservation, {"awaitingLocalApproval", "ready", "listening", "completed"}, 2},
        {Fault::foreignSession, {"awaitingLocalApproval", "ready", "listening", "completed"}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.fault));
        // The faulty receiver beside a sound one, as in a real attempt.
        ListeningRoad road({0.5, 0.5}, {{{1.5, 0}, {row.fault}}, {{-1.5, 0}}});
        road.localize();
        EXPECT_EQ(road.phases(0), row.expected);
        // The fault of one receiver must not touch the other, which completes in each row.
        EXPECT_EQ(road.phases(1),
                  (Phases{"awaitingLocalApproval", "ready", "listening", "completed"}));
        const auto observations = road.observations(0);
        ASSERT_EQ(observations.size(), row.observations);
        for (const auto& status : road.statuses(0)) EXPECT_NO_THROW(status.validate());
        if (row.fault == Fault::foreignSession) {
            // Valid messages, but for an attempt the host never made.
            for (const auto& status : road.statuses(0)) {
                EXPECT_NE(status.sessionID, road.request.sessionID);
            }
            EXPECT_NE(observations[0].sessionID, road.request.sessionID);
        }
        if (row.fault == Fault::secondObservation) {
            // The second observation repeats the first in every field; it is not a new
            // measurement.
            EXPECT_EQ(observations[0], observations[1]);
        }
    }
}

// Virtual time is stepped to just before the speaker comes to rest, then to that moment, then to a
// while after it. The two reports carry the same new revision and differ in the decision that
// follows from their evidence.
TEST(ListeningRoad, AMovedSpeakerReportsWhileItSettlesAndOnceStillWithTheNextRevision) {
    SimulatedSpeakerMove move;
    move.startsAfter = 2s;
    move.movesTo = RoomPoint{2, 1, 0};
    ListeningRoad road({0, 0}, {{{1, 0}, {}, {move}}, {{-1, 0}}});
    const auto reports = [&] { return road.received<Kind::speakerPlacementMotion>(0); };
    // Stops 1 ms before the move ends, so the check below shows that nothing is reported while the
    // speaker is still moving.
    road.advance(2s + move.movingFor - 1ms);
    road.pumpUntil([] { return true; });
    EXPECT_TRUE(reports().empty());
    road.advance(1ms);
    ASSERT_TRUE(road.pumpUntil([&] { return reports().size() == 1; }));
    road.advance(1500ms);
    ASSERT_TRUE(road.pumpUntil([&] { return reports().size() == 2; }));
    using Decision = SpeakerPlacementChangeDecision;
    const Decision expected[] = {Decision::waitUntilStable, Decision::recalibrationRequired};
    for (std::size_t i = 0; i < 2; ++i) {
        // A copy, because `reports()` returns a new vector each time and a reference into it would
        // dangle after this statement.
        const auto report = reports()[i];
        EXPECT_NO_THROW(report.validate());
        EXPECT_EQ(report.deviceSessionID, road.deviceSession(0));
        EXPECT_EQ(report.evidence.deviceID, road.id(0));
        EXPECT_EQ(report.evidence.placementRevision, 2u);
        EXPECT_EQ(SpeakerPlacementChangeDetector::decide(report.evidence), expected[i]);
    }
    EXPECT_TRUE(road.received<Kind::speakerPlacementMotion>(1).empty());
    // A capture for the old placement is refused; the new one is served.
    road.send(0, {Control::Prepare{road.captureRequest(0, 1)}});
    ASSERT_TRUE(road.statusCount(0, 1));
    EXPECT_EQ(road.lastPhase(0), "rejected:invalidRequest");
    road.send(0, {Control::Prepare{road.captureRequest(0, 2)}});
    // Counts the refusal from before as well: one status for the old revision, then
    // "awaitingLocalApproval" and "ready" for the new one.
    ASSERT_TRUE(road.statusCount(0, 3));
    EXPECT_EQ(road.lastPhase(0), "ready");
}

TEST(ListeningRoad, AForeignOrMalformedCommandIsRejectedAndNothingIsRecorded) {
    ListeningRoad road({0, 0}, {{{1, 0}}, {{-1, 0}}});
    // Another receiver's session, another receiver, another calibration, a
    // window too short, a request that leaves the raw audio free to go.
    std::vector<ListenerMicrophoneCaptureRequest> refused(5, road.captureRequest(0));
    // Each request differs from a valid one in a single field, so each refusal can be put down to
    // that field.
    refused[0].deviceSessionID = road.deviceSession(1);
    refused[1].receiverID = road.id(1);
    refused[2].clockCalibrationID = Uuid::random();
    refused[3].captureDurationMilliseconds = 1000;
    refused[4].rawAudioMustRemainOnDevice = false;
    for (const auto& request : refused) road.send(0, {Control::Prepare{request}});
    // Nothing was prepared, so a begin and a cancel of the attempt find
    // nothing either.
    road.send(0, {road.begin(0)});
    road.send(0, {Control::Cancel{road.request.sessionID, road.request.challengeID,
                                  road.deviceSession(0), road.id(0)}});
    // Seven commands went out but six statuses are expected, so one of them draws no answer. The
    // exact count is checked below, after time has passed.
    ASSERT_TRUE(road.statusCount(0, 6));
    // Longer than a capture window, so a recording started by mistake would have ended and sent
    // its observation by now.
    road.advance(2s);
    road.pumpUntil([] { return true; });
    // Round brackets make six copies of the same text.
    EXPECT_EQ(road.phases(0), Phases(6, "rejected:invalidRequest"));
    for (const auto& status : road.statuses(0)) EXPECT_NO_THROW(status.validate());
    EXPECT_TRUE(road.observations(0).empty());
    // The listener gives its cue only in an attempt that really begins, so having no cue time
    // shows that no receiver started to listen.
    EXPECT_FALSE(road.listener->cueRoomTime(road.request.challengeID).has_value());
    EXPECT_TRUE(road.listener->outcomes().empty());
    EXPECT_TRUE(road.statuses(1).empty());

    // The receiver is not stuck: the attempt the host really means goes on.
    road.localize();
    EXPECT_EQ(road.lastPhase(0), "completed");
    EXPECT_EQ(road.observations(0).size(), 1u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
