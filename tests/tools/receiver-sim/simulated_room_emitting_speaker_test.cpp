// The emitting iPad of a room measurement with the measuring phone in one
// simulated room, on virtual time: the chirp it schedules is the one the
// phone measures, and what it refuses plays nothing.
#include "tools/receiver-sim/room/simulated_room_emitting_speaker.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/runtime/manual_task_runner.hpp"
#include "tools/receiver-sim/room/simulated_room_measuring_receiver.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;
using Control = RoomAcousticSpeakerEmissionControl;
using Faults = SimulatedRoomEmittingSpeaker::Faults;
using Phases = std::vector<std::string>;

// Drives a simulated speaker and a simulated phone through one measurement and compares what each
// of them sends back. A Rig puts both in one SimulatedRoom whose clock is the ManualTaskRunner's,
// so time moves only when a test advances it. Control messages go in through posted tasks;
// receipts, phone statuses, reports and mute changes collect in the rig's vectors, where the tests
// read them. A prepare has to be accepted before a start can schedule anything, and the phone's
// verdict shows whether a chirp really crossed the room.
constexpr double kDistance = 3;
constexpr std::uint64_t kLead = 1'500'000'000;

// The callbacks capture `this`, so a rig must stay where it was built; copying or moving it would
// leave them writing into the old object.
struct Rig {
    explicit Rig(Faults faults = {}) {
        SimulatedRoomMeasuringReceiver::Options phoneOptions;
        phoneOptions.receiver = phoneID;
        phoneOptions.room = room;
        phoneOptions.device = room->addDevice({});
        phoneOptions.inSession = [] { return true; };
        // Each status is flattened to "phase" or "phase:failure" as it arrives, so a test can
        // compare an outcome as one string.
        phone =
            SimulatedRoomMeasuringReceiver::create(runner, phoneOptions, [this](ControlMessage m) {
                if (auto* s = m.getIf<Kind::roomAcousticMeasurementStatus>()) {
                    phoneStatuses.push_back(std::string(caseName(s->payload.phase)) +
                                            (s->payload.failure
                                                 ? ":" + std::string(caseName(*s->payload.failure))
                                                 : ""));
                } else if (auto* r = m.getIf<Kind::roomAcousticMeasurementReport>()) {
                    reports.push_back(r->payload);
                }
            });

        SimulatedRoomEmittingSpeaker::Options options;
        options.speaker = speakerID;
        options.room = room;
        RoomDevice ipad;
        ipad.place.y = kDistance;
        ipad.noiseSeed = 3;
        options.device = room->addDevice(ipad);
        options.faults = faults;
        // The binding is read through the callback and not copied into the options, so a test can
        // change it after the speaker exists and the speaker sees the new value.
        options.binding = [this] { return binding; };
        speaker = SimulatedRoomEmittingSpeaker::create(runner, options, [this](ControlMessage m) {
            if (auto* r = m.getIf<Kind::roomAcousticSpeakerEmissionReceipt>()) {
                receipts.push_back(r->payload);
            }
        });
        speaker->onProgramAudioMuted = [this](bool muted) { mutes.push_back(muted); };
    }

    // Built from the rig's fixed ids, so repeated calls give equal requests. The chirp is a sweep
    // from 300 to 12000 Hz lasting 200 ms at -24 dBFS, and 3000 is the recording length in
    // milliseconds.
    RoomAcousticMeasurementRequest request() const {
        return {1,
                session,
                challenge,
                phoneID,
                speakerID,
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
    // Copies the binding as it stands at the call, so a prepare made before a binding change keeps
    // the old ids. The binding must hold a value here.
    RoomAcousticSpeakerEmissionPrepare prepare() const {
        return RoomAcousticSpeakerEmissionPrepare::forRequest(
            1, request(), binding->speakerSessionID, binding->audioSessionToken,
            binding->clockGeneration, binding->clockCalibrationID, true, true);
    }
    // Runs the task and whatever is due now without moving virtual time; later work waits for
    // advance().
    void post(std::function<void()> task) {
        runner->post(std::move(task));
        runner->runUntilIdle();
    }
    void toSpeaker(Control control) {
        post([this, control] { speaker->handle(control); });
    }
    // Both devices prepared and started at one target `lead` ahead.
    void measure() { measure(prepare()); }
    // Taking the prepare as an argument lets a test send one that no longer agrees with the rig's
    // binding. The phone gets the rig's own request either way.
    void measure(const RoomAcousticSpeakerEmissionPrepare& emission, std::uint64_t lead = kLead) {
        post([this, emission] {
            phone->handle({RoomAcousticMeasurementControl::Prepare{request()}});
            speaker->handle({Control::Prepare{emission}});
        });
        // Taken once after both prepares have run and shared by both starts, so phone and speaker
        // aim at the same instant.
        const auto target = runner->now() + lead;
        post([this, emission, target] {
            phone->handle(
                {RoomAcousticMeasurementControl::StartAt{RoomAcousticMeasurementStart::forRequest(
                    1, request(), Uuid::random(), binding->clockGeneration,
                    binding->clockCalibrationID, target)}});
            speaker->handle(
                {Control::StartAt{RoomAcousticSpeakerEmissionStart::forPrepare(emission, target)}});
        });
    }
    Phases receiptPhases() const {
        Phases out;
        for (const auto& r : receipts) {
            out.push_back(std::string(caseName(r.phase)) +
                          (r.failure ? ":" + std::string(caseName(*r.failure)) : ""));
        }
        return out;
    }

    // Declared before the room because the room's initialiser copies this pointer into its clock;
    // members are initialised in declaration order.
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<SimulatedRoom> room =
        std::make_shared<SimulatedRoom>([r = runner] { return r->now(); });
    DeviceID phoneID = DeviceID::random();
    DeviceID speakerID = DeviceID::random();
    Uuid session = Uuid::random();
    Uuid challenge = Uuid::random();
    std::optional<SimulatedRoomEmittingSpeaker::Binding> binding =
        SimulatedRoomEmittingSpeaker::Binding{Uuid::random(), Bytes(16, 0xA5), Uuid::random(),
                                              Uuid::random()};
    std::shared_ptr<SimulatedRoomMeasuringReceiver> phone;
    std::shared_ptr<SimulatedRoomEmittingSpeaker> speaker;
    Phases phoneStatuses;
    std::vector<RoomAcousticMeasurementReport> reports;
    std::vector<RoomAcousticSpeakerEmissionReceipt> receipts;
    std::vector<bool> mutes;
};

// The speaker answers the prepare and the start at once and mutes program audio as soon as the
// chirp is scheduled, before any time passes. Five seconds then cover the 1.5 s lead, the chirp
// and the phone's recording, which runs from 1 s to 4 s.
TEST(SimulatedRoomEmittingSpeaker, PlaysTheChirpTheMeasuringPhoneHearsAtTheTarget) {
    Rig rig;
    const auto start = rig.runner->now();
    rig.measure();
    EXPECT_EQ(rig.receiptPhases(), (Phases{"ready", "scheduled"}));
    EXPECT_EQ(rig.mutes, (std::vector<bool>{true}));
    rig.runner->advance(5s);
    EXPECT_EQ(rig.receiptPhases(), (Phases{"ready", "scheduled", "started", "completed"}));
    // Every receipt has to match a freshly built prepare, which works because the rig's ids and
    // binding have not changed since.
    for (const auto& receipt : rig.receipts) {
        EXPECT_NO_THROW(receipt.validate());
        EXPECT_TRUE(receipt.matches(rig.prepare()));
    }
    // Its clock is the room's: it observed the start at the target and the
    // end one chirp later.
    EXPECT_EQ(*rig.receipts[2].observedReceiverTimeNanoseconds, start + kLead);
    // 200e6 ns is the 200 ms chirp, with 0.1 ms of tolerance. The subtraction is unsigned, so an
    // end before the target would wrap to a huge number and fail too.
    EXPECT_NEAR(
        static_cast<double>(*rig.receipts[3].observedReceiverTimeNanoseconds - start - kLead),
        200e6, 1e5);
    EXPECT_EQ(rig.mutes, (std::vector<bool>{true, false}));
    ASSERT_EQ(rig.reports.size(), 1u);
    const RoomDevice defaults;
    // At about 343 m/s the 3 m take some 8.75 ms, and the default output and input latencies come
    // on top.
    EXPECT_NEAR(rig.reports[0].directPathDelayMilliseconds,
                kDistance / SimulatedRoom::kDefaultSpeedOfSound * 1000 +
                    (defaults.outputLatencySeconds + defaults.inputLatencySeconds) * 1000,
                0.1);
}

// The first three rows alter the speaker's binding after the prepare was made; the others script a
// fault into the speaker. A clock mismatch has its own failure, apart from the invalidRequest
// given for a wrong session or token.
TEST(SimulatedRoomEmittingSpeaker, RefusesAForeignOrFaultyPrepareAndPlaysNothing) {
    struct Row {
        const char* what;
        Faults faults;
        std::function<void(Rig&)> change;
        std::string expected;
    };
    const auto none = [](Rig&) {};
    const Row rows[] = {
        {"another audio session",
         {},
         [](Rig& rig) { rig.binding->speakerSessionID = Uuid::random(); },
         "rejected:invalidRequest"},
        {"a foreign token",
         {},
         [](Rig& rig) { rig.binding->audioSessionToken = Bytes(16, 1); },
         "rejected:invalidRequest"},
        {"another clock calibration",
         {},
         [](Rig& rig) { rig.binding->clockCalibrationID = Uuid::random(); },
         "rejected:clockSynchronizationFailed"},
        {"busy", {.busy = true}, none, "rejected:busy"},
        {"muted output", {.mutedOutput = true}, none, "rejected:outputMuted"},
        {"a Bluetooth route", {.bluetoothRoute = true}, none, "rejected:unsupportedRoute"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig(row.faults);
        const auto prepare = rig.prepare();
        // Must follow rig.prepare(), or the prepare would pick up the changed binding and agree
        // with it.
        row.change(rig);
        rig.toSpeaker({Control::Prepare{prepare}});
        ASSERT_EQ(rig.receiptPhases(), (Phases{row.expected}));
        EXPECT_NO_THROW(rig.receipts[0].validate());
        // Nothing kept: refused again, its start answers no prepare and the
        // phone hears no chirp.
        rig.receipts.clear();
        // The same refused prepare is sent again, this time with a start and a listening phone.
        // The phone records normally, so signalNotFound means that the room stayed quiet.
        rig.measure(prepare);
        EXPECT_EQ(rig.receiptPhases(), (Phases{row.expected, "rejected:invalidRequest"}));
        rig.runner->advance(5s);
        EXPECT_TRUE(rig.mutes.empty());
        EXPECT_EQ(rig.phoneStatuses.back(), "failed:signalNotFound");
    }
}

TEST(SimulatedRoomEmittingSpeaker, TakesAStartHalfASecondToFiveSecondsAhead) {
    struct Row {
        std::int64_t leadNanoseconds;
        std::string expected;
    };
    // Both ends of the window are accepted and one nanosecond beyond either is an invalid request.
    // A target at or before now is reported as a missed deadline instead.
    const Row rows[] = {
        {499'999'999, "rejected:invalidRequest"},
        {500'000'000, "scheduled"},
        {5'000'000'000, "scheduled"},
        {5'000'000'001, "rejected:invalidRequest"},
        {0, "failed:startDeadlineMissed"},
        {-1'000'000, "failed:startDeadlineMissed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.leadNanoseconds);
        Rig rig;
        // Moves the clock well past zero so that the row with a lead of -1 ms still gives a
        // positive target.
        rig.runner->advance(10s);
        rig.toSpeaker({Control::Prepare{rig.prepare()}});
        // The sum is done in signed arithmetic because a lead can be negative, then converted back
        // to the unsigned time the start carries.
        const auto target = static_cast<std::uint64_t>(
            static_cast<std::int64_t>(rig.runner->now()) + row.leadNanoseconds);
        rig.toSpeaker({Control::StartAt{
            RoomAcousticSpeakerEmissionStart::forPrepare(rig.prepare(), target)}});
        EXPECT_EQ(rig.receiptPhases().back(), row.expected);
        EXPECT_NO_THROW(rig.receipts.back().validate());
    }
}

TEST(SimulatedRoomEmittingSpeaker, SilentOrCancelledTheChirpNeverReachesThePhone) {
    {
        Rig rig({.silent = true});
        // A silent speaker still reports completion, so only the phone can tell that nothing was
        // heard.
        rig.measure();
        rig.runner->advance(5s);
        EXPECT_EQ(rig.receiptPhases().back(), "completed");
        EXPECT_EQ(rig.phoneStatuses.back(), "failed:signalNotFound");
    }
    {
        Rig rig;
        rig.measure();
        // One second in, the chirp is scheduled but still half a second away, so the cancel comes
        // before any sound.
        rig.runner->advance(1s);
        const auto cancel = RoomAcousticSpeakerEmissionCancel::forPrepare(rig.prepare());
        rig.toSpeaker({Control::Cancel{cancel}});
        // The repeated cancel gets no receipt, and program audio is unmuted just once.
        rig.toSpeaker({Control::Cancel{cancel}});
        rig.runner->advance(5s);
        EXPECT_EQ(rig.receiptPhases(), (Phases{"ready", "scheduled", "cancelled"}));
        EXPECT_EQ(rig.mutes, (std::vector<bool>{true, false}));
        EXPECT_EQ(rig.phoneStatuses.back(), "failed:signalNotFound");
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
