// The measuring phone of a room measurement on its own, on virtual time, with
// the test playing the speaker's chirp into the simulated room: what it
// accepts, when it records, what it reports and how it fails.
#include "tools/receiver-sim/room/simulated_room_measuring_receiver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "core/acoustic/acoustic_chirp_signal.hpp"
#include "core/room/room_acoustic_measurement_protocol_error.hpp"
#include "core/runtime/manual_task_runner.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;
using Control = RoomAcousticMeasurementControl;
using Faults = SimulatedRoomMeasuringReceiver::Faults;
using Phases = std::vector<std::string>;

// Exercises the phone's side of the protocol by sending it prepare, start and cancel messages and
// reading the statuses and reports it returns. A Rig holds one phone and a bare second device in a
// SimulatedRoom, both timed by a ManualTaskRunner, and the test itself emits the chirp from that
// second device. A measurement runs prepare, start, recording, analysis and report, and each stage
// shows up as a status. Refusals leave nothing behind that a later start could use.
constexpr double kSpeakerDistance = 2;
constexpr std::uint64_t kLead = 1'500'000'000;

// The room clock, the session callback and the message callback all reach into the rig or its
// runner, so a rig is built in place and neither copied nor moved.
struct Rig {
    explicit Rig(Faults faults = {}) {
        SimulatedRoomMeasuringReceiver::Options options;
        options.receiver = phone;
        options.room = room;
        options.device = room->addDevice({});
        RoomDevice ipad;
        ipad.place.x = kSpeakerDistance;
        ipad.noiseSeed = 2;
        speakerDevice = room->addDevice(ipad);
        options.faults = faults;
        // Read through `this` whenever the phone asks, so a test can end the session after the
        // phone was created.
        options.inSession = [this] { return inSession; };
        receiver =
            SimulatedRoomMeasuringReceiver::create(runner, options, [this](ControlMessage m) {
                if (auto* s = m.getIf<Kind::roomAcousticMeasurementStatus>()) {
                    // Keeps the whole payload; phases() turns it into text only when a test
                    // compares it.
                    statuses.push_back(s->payload);
                } else if (auto* r = m.getIf<Kind::roomAcousticMeasurementReport>()) {
                    reports.push_back(r->payload);
                }
            });
    }

    // Every call returns an equal request because the ids are members of the rig. Tests that need
    // a foreign request copy this one and change a single field.
    RoomAcousticMeasurementRequest request() const {
        return {1,
                session,
                challenge,
                phone,
                speaker,
                Bytes(16, 9),
                3,
                Bytes{0xFE, 0xED},
                ListenerOptimizationMode::sofa,
                3000,
                {300, 12000, 200, -24},
                true,
                true,
                false};
    }
    // The target counts from the current virtual time, so build the start right before sending it.
    // The three ids are random, since the phone in these tests has no clock binding to compare
    // them with.
    RoomAcousticMeasurementStart start(std::uint64_t lead,
                                       const RoomAcousticMeasurementRequest& of) const {
        return RoomAcousticMeasurementStart::forRequest(1, of, Uuid::random(), Uuid::random(),
                                                        Uuid::random(), runner->now() + lead);
    }
    RoomAcousticMeasurementStart start(std::uint64_t lead = kLead) const {
        return start(lead, request());
    }
    // The iPad plays the request's chirp at `target` on its own clock.
    void playChirpAt(std::uint64_t target) {
        // The room takes emissions by sample index on the emitting device's own sample clock, so
        // the target is converted and rounded to the nearest sample. At 48 kHz that is at most
        // about 10 microseconds off.
        const auto rate = room->device(speakerDevice).nominalSampleRateHz;
        room->emit(speakerDevice, std::llround(room->sampleTimeAt(speakerDevice, target)),
                   AcousticChirpSignal::samples(request().signal, rate));
    }
    // Only work that is due now runs here, so the phone's answer is in `statuses` on return while
    // the recording still waits for advance().
    void send(Control control) {
        runner->post([this, control] { receiver->handle(control); });
        runner->runUntilIdle();
    }
    // Prepares, starts `lead` ahead and, unless silent, plays the chirp.
    void measure(bool play = true) {
        send({Control::Prepare{request()}});
        const auto s = start();
        // Queued ahead of its time: the room files the chirp under a sample index 1.5 s away, so
        // it can go in before the phone has even taken the start.
        if (play) playChirpAt(s.targetHostEmissionTimeNanoseconds);
        send({Control::StartAt{s}});
    }
    Phases phases() const {
        Phases out;
        for (const auto& s : statuses) {
            out.push_back(std::string(caseName(s.phase)) +
                          (s.failure ? ":" + std::string(caseName(*s.failure)) : ""));
        }
        return out;
    }

    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<SimulatedRoom> room =
        std::make_shared<SimulatedRoom>([r = runner] { return r->now(); });
    SimulatedRoom::DeviceIndex speakerDevice = 0;
    DeviceID phone = DeviceID::random();
    DeviceID speaker = DeviceID::random();
    Uuid session = Uuid::random();
    Uuid challenge = Uuid::random();
    bool inSession = true;
    std::shared_ptr<SimulatedRoomMeasuringReceiver> receiver;
    std::vector<RoomAcousticMeasurementStatus> statuses;
    std::vector<RoomAcousticMeasurementReport> reports;
};

// With the target at 1500 ms, the recording runs from 1000 ms to 4000 ms. The steps stop at 999,
// 1000, 3999 and 4001 ms, so opening or closing a few milliseconds off would show in the status
// count.
TEST(SimulatedRoomMeasuringReceiver, RecordsFromHalfASecondBeforeTheTargetAndReportsTheDirectPath) {
    Rig rig;
    rig.measure();
    EXPECT_EQ(rig.phases(), (Phases{"awaitingLocalApproval", "ready"}));
    // The recording opens 0.5 s before the target, 1.5 s ahead.
    rig.runner->advance(999ms);
    EXPECT_EQ(rig.statuses.size(), 2u);
    rig.runner->advance(1ms);
    EXPECT_EQ(rig.phases().back(), "measuring");
    // Three seconds of recording, then the analysis.
    rig.runner->advance(2999ms);
    EXPECT_EQ(rig.statuses.size(), 3u);
    rig.runner->advance(2ms);
    EXPECT_EQ(rig.phases(),
              (Phases{"awaitingLocalApproval", "ready", "measuring", "analyzing", "completed"}));
    ASSERT_EQ(rig.reports.size(), 1u);
    const auto& report = rig.reports[0];
    EXPECT_NO_THROW(report.validate(rig.request()));
    // Distance over the speed of sound plus the iPad's output and the
    // phone's input latency.
    const RoomDevice defaults;
    // The 2 m flight takes about 5.8 ms at some 343 m/s, plus the two default latencies. The phone
    // never sees this distance; it has to come out of the recording.
    const double expected = kSpeakerDistance / SimulatedRoom::kDefaultSpeedOfSound * 1000 +
                            (defaults.outputLatencySeconds + defaults.inputLatencySeconds) * 1000;
    EXPECT_NEAR(report.directPathDelayMilliseconds, expected, 0.1);
    EXPECT_TRUE(report.rawAudioWasDiscarded);
    EXPECT_EQ(report.bandMeasurements.size(), 6u);
}

// Rows up to the Bluetooth route are refused before the user is asked, so they show a single
// status. Denial and a missing microphone permission come after the question, which is why
// awaitingLocalApproval stands before their rejection.
TEST(SimulatedRoomMeasuringReceiver, RefusesAPrepareAtItsFirstFailingRuleAndRecordsNothing) {
    struct Row {
        const char* what;
        Faults faults;
        std::function<void(Rig&, RoomAcousticMeasurementRequest&)> change;
        Phases expected;
    };
    const auto none = [](Rig&, RoomAcousticMeasurementRequest&) {};
    const Row rows[] = {
        {"another protocol version",
         {},
         [](Rig&, RoomAcousticMeasurementRequest& r) { r.protocolVersion = 2; },
         {"rejected:invalidRequest"}},
        {"another phone",
         {},
         [](Rig&, RoomAcousticMeasurementRequest& r) {
             r.measurementDeviceID = DeviceID::random();
         },
         {"rejected:invalidRequest"}},
        {"another token than its run's first request",
         {},
         [](Rig& rig, RoomAcousticMeasurementRequest& r) {
             // Copied before the token is altered, so the run's first request carries the original
             // one. Cancelling that request does not make the phone forget the token: a second
             // request of the same session with different bytes is still refused.
             auto first = r;
             first.challengeID = Uuid::random();
             rig.send({Control::Prepare{first}});
             rig.send({Control::Cancel{1, first.sessionID, first.challengeID, rig.phone}});
             // Drops the statuses of the setup request so that only the answer to the tested one
             // is compared.
             rig.statuses.clear();
             r.sessionBindingToken = Bytes(16, 1);
         },
         {"rejected:invalidRequest"}},
        {"no session at all",
         {},
         [](Rig& rig, RoomAcousticMeasurementRequest&) { rig.inSession = false; },
         {"rejected:invalidRequest"}},
        {"busy", {.busy = true}, none, {"rejected:busy"}},
        {"a Bluetooth route", {.bluetoothRoute = true}, none, {"rejected:unsupportedRoute"}},
        {"its user denies",
         {.deny = true},
         none,
         {"awaitingLocalApproval", "rejected:authorizationDenied"}},
        {"no microphone permission",
         {.noMicrophonePermission = true},
         none,
         {"awaitingLocalApproval", "rejected:microphonePermissionDenied"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig(row.faults);
        auto request = rig.request();
        // Runs before the prepare is sent and may change the rig, the request or both.
        row.change(rig, request);
        rig.send({Control::Prepare{request}});
        EXPECT_EQ(rig.phases(), row.expected);
        // Nothing was kept: its start answers no request.
        rig.statuses.clear();
        // Made from the same altered request, so the refusal is due to the missing prepare and not
        // to a mismatch between start and prepare.
        rig.send({Control::StartAt{rig.start(kLead, request)}});
        EXPECT_EQ(rig.phases(), (Phases{"rejected:invalidRequest"}));
        // Ten seconds go well beyond a recording that would have ended after four, so a timer left
        // running would have added a status.
        rig.runner->advance(10s);
        EXPECT_EQ(rig.statuses.size(), 1u);
        EXPECT_TRUE(rig.reports.empty());
    }
}

TEST(SimulatedRoomMeasuringReceiver, RefusesAForeignStartAndMissesAStartTooSoon) {
    {
        Rig rig;
        rig.send({Control::Prepare{rig.request()}});
        auto foreign = rig.request();
        // One different challenge is enough to make the start foreign, even though session, phone
        // and speaker agree.
        foreign.challengeID = Uuid::random();
        rig.send({Control::StartAt{rig.start(kLead, foreign)}});
        EXPECT_EQ(rig.phases().back(), "rejected:invalidRequest");
        // The prepared measurement still stands.
        rig.measure();
        rig.runner->advance(5s);
        EXPECT_EQ(rig.phases().back(), "completed");
    }
    {
        Rig rig;
        rig.send({Control::Prepare{rig.request()}});
        // The recording would have had to open before now.
        rig.send({Control::StartAt{rig.start(499'000'000)}});
        EXPECT_EQ(rig.phases().back(), "failed:startDeadlineMissed");
    }
}

TEST(SimulatedRoomMeasuringReceiver, FailsWithoutAChirpAndAnswersACancelOnce) {
    {
        Rig rig;
        // Everything but the chirp takes place, so the recording runs to its end and the search
        // finds only noise.
        rig.measure(false);
        rig.runner->advance(5s);
        EXPECT_EQ(rig.phases().back(), "failed:signalNotFound");
        EXPECT_TRUE(rig.reports.empty());
    }
    {
        Rig rig;
        rig.measure();
        // At 2 s the recording has been open for a second and the chirp has already sounded. The
        // cancel still discards it: neither an analysis nor a report follows, and the second
        // cancel gets no answer.
        rig.runner->advance(2s);
        const Control::Cancel cancel{1, rig.session, rig.challenge, rig.phone};
        rig.send({cancel});
        rig.send({cancel});
        rig.runner->advance(5s);
        EXPECT_EQ(rig.phases(),
                  (Phases{"awaitingLocalApproval", "ready", "measuring", "cancelled"}));
        EXPECT_TRUE(rig.reports.empty());
    }
}

TEST(SimulatedRoomMeasuringReceiver, ScriptedFaultsSpoilTheReport) {
    {
        // The recording ends at 4 s and the report waits another 4 s. At 5 s the phone is
        // therefore still analyzing, and by 9 s it has completed.
        Rig rig({.lateReport = 4s});
        rig.measure();
        rig.runner->advance(5s);
        EXPECT_EQ(rig.phases().back(), "analyzing");
        rig.runner->advance(4s);
        EXPECT_EQ(rig.phases().back(), "completed");
        EXPECT_EQ(rig.reports.size(), 1u);
    }
    // These faults still deliver a report, so it is the receiving side's validate() against the
    // request that has to turn it down.
    for (const Faults faults :
         {Faults{.nanReport = true}, Faults{.otherPlacementRevision = true}}) {
        Rig rig(faults);
        rig.measure();
        rig.runner->advance(5s);
        // Stops here if no report came, because the next line indexes the vector.
        ASSERT_EQ(rig.reports.size(), 1u);
        EXPECT_THROW(rig.reports[0].validate(rig.request()), RoomAcousticMeasurementProtocolError);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
