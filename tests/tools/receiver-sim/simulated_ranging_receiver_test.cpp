// The simulated receiver's half of a chirp measurement on its own, on
// virtual time: what it accepts, when it gives up, how it answers a cancel.
#include "tools/receiver-sim/room/simulated_ranging_receiver.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/runtime/manual_task_runner.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;
using Phase = AcousticCalibrationPhase;
using Failure = AcousticCalibrationFailure;
using Control = AcousticCalibrationControl;

// Puts one ranging receiver into a simulated room and drives it by hand, with the room's clock and
// the receiver's timers both on one manual runner. A test sends controls in, moves virtual time
// with advance(), and reads the answers back through phases(). The session, challenge and device
// ids are made once per rig, so a prepare, its start and its cancel agree unless a test changes
// one. The callbacks given to the receiver capture this, so a rig has to stay where it was built
// and can't be copied or moved.
struct Rig {
    explicit Rig(std::vector<SimulatedRangingFault> faults = {}, bool runsDeviceClock = false) {
        SimulatedRangingReceiver::Options options;
        options.receiver = self;
        options.room = room;
        options.device = room->addDevice({});
        RoomDevice far;
        far.place.x = 2;
        room->addDevice(far);
        options.faults = std::move(faults);
        // Read through a callback, not copied here, so a test can clear or change the token after
        // the receiver exists.
        options.sessionToken = [this] { return token; };
        // Without this binding the receiver takes a start with any clock ids, which is what
        // start() relies on. With it, a start has to name the calibration held in clock.
        if (runsDeviceClock) {
            options.clockBinding = [this] { return SimulatedClockState{true, clock}; };
        }
        receiver = SimulatedRangingReceiver::create(runner, options, [this](ControlMessage m) {
            // Other kinds of message are ignored, so statuses holds just the phase reports, in the
            // order they came.
            if (auto* s = m.getIf<Kind::acousticCalibrationStatus>())
                statuses.push_back(s->payload);
        });
    }

    // Builds an equal request on every call, so the start derived from it later matches the
    // prepare sent earlier. The binding token here has to equal the initial value of token, or the
    // receiver refuses the prepare.
    AcousticCalibrationRequest request() const {
        return {session,
                challenge,
                self,
                self,
                other,
                Bytes(16, 9),
                AcousticCalibrationRole::initiator,
                2800,
                800,
                1500,
                {500, 3500, 180, -24},
                {3500, 500, 180, -24},
                true,
                true};
    }
    // The lead is in nanoseconds from the present virtual time, so 1'500'000'000 aims 1.5 s ahead.
    // The random ids stand for the clock session, generation and calibration, and therefore suit
    // only a rig that runs no device clock.
    AcousticCalibrationStart start(std::uint64_t lead) const {
        return AcousticCalibrationStart::forRequest(request(), Uuid::random(), Uuid::random(),
                                                    Uuid::random(), runner->now() + lead);
    }
    // Handles the control on the runner and drains it, so answers that need no time to pass are in
    // statuses on return. Anything on a timer still needs advance().
    void send(Control control) {
        runner->post([this, control] { receiver->handle(control); });
        runner->runUntilIdle();
    }
    // Joins phase and failure into one string, such as "failed:startDeadlineMissed", or the phase
    // alone when there is no failure, so a whole exchange compares as one list.
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& s : statuses) {
            out.push_back(std::string(caseName(s.phase)) +
                          (s.failure ? ":" + std::string(caseName(*s.failure)) : ""));
        }
        return out;
    }

    // Has to be declared before room, whose initializer copies this pointer; members are
    // initialized in the order they are declared.
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<SimulatedRoom> room =
        std::make_shared<SimulatedRoom>([r = runner] { return r->now(); });
    DeviceID self = DeviceID::random();
    DeviceID other = DeviceID::random();
    Uuid session = Uuid::random();
    Uuid challenge = Uuid::random();
    std::optional<Bytes> token = Bytes(16, 9);
    // The device-clock calibration it acknowledged, the truth itself.
    std::optional<SimulatedClockBinding> clock = SimulatedClockBinding{
        Uuid::random(), Uuid::random(), Uuid::random(), {1, 1, 0, 1, 0.1, 0.9}};
    std::shared_ptr<SimulatedRangingReceiver> receiver;
    std::vector<AcousticCalibrationStatus> statuses;
};

using Phases = std::vector<std::string>;

TEST(SimulatedRangingReceiver, AReadyRequestWithoutAStartIsDroppedAfter35Seconds) {
    Rig rig;
    rig.send({Control::Prepare{rig.request()}});
    EXPECT_EQ(rig.phases(), (Phases{"awaitingLocalApproval", "ready"}));
    // One second short of the limit: the two answers to the prepare are still all there is. The
    // next second reaches 35 s.
    rig.runner->advance(34s);
    EXPECT_EQ(rig.statuses.size(), 2u);
    rig.runner->advance(1s);
    EXPECT_EQ(rig.phases().back(), "failed:startDeadlineMissed");
    // Gone: its start is now a start without a request.
    rig.send({Control::StartAt{rig.start(1'500'000'000)}});
    EXPECT_EQ(rig.phases().back(), "rejected:invalidRequest");
}

// Each row sends the same prepare to a fresh rig and varies only the lead of the start. The first
// is one nanosecond over the limit; the second lies inside the 800 ms the capture needs, so the
// capture would have opened 100 ms ago.
TEST(SimulatedRangingReceiver, RefusesStartsInThePastOrTooFarAhead) {
    struct Row {
        const char* what;
        std::uint64_t lead;
        std::string expected;
    };
    const Row rows[] = {
        {"more than 5 s ahead", 5'000'000'001, "rejected:invalidRequest"},
        // The capture opens 800 ms before the target.
        {"a capture that would have begun already", 700'000'000, "failed:startDeadlineMissed"},
        {"1.5 s ahead", 1'500'000'000, "measuring"},
    };
    for (const auto& row : rows) {
        Rig rig;
        rig.send({Control::Prepare{rig.request()}});
        rig.send({Control::StartAt{rig.start(row.lead)}});
        // Enough for the accepted row, whose capture opens at 1.5 s - 0.8 s = 0.7 s.
        rig.runner->advance(1s);
        EXPECT_EQ(rig.phases().back(), row.expected) << row.what;
    }
}

TEST(SimulatedRangingReceiver, AnswersACancelOnceAndRefusesWhatIsNotItsOwn) {
    Rig rig;
    rig.send({Control::Prepare{rig.request()}});
    rig.send({Control::StartAt{rig.start(1'500'000'000)}});
    rig.runner->advance(1s);
    // Another prepare while measuring is refused, and leaves it measuring.
    auto second = rig.request();
    // Only the challenge differs, so the refusal comes from the measurement under way and not from
    // a malformed request.
    second.challengeID = Uuid::random();
    rig.send({Control::Prepare{second}});
    EXPECT_EQ(rig.phases().back(), "rejected:busy");
    const Control::Cancel cancel{rig.session, rig.challenge, rig.self};
    rig.send({cancel});
    // The first cancel ended the measurement, so this one finds nothing to end and adds no status.
    rig.send({cancel});
    EXPECT_EQ(rig.phases(), (Phases{"awaitingLocalApproval", "ready", "measuring", "rejected:busy",
                                    "cancelled"}));
    rig.runner->advance(5s);
    EXPECT_EQ(rig.statuses.size(), 5u) << "a cancelled capture reports nothing more";

    Rig strange;
    // Turned into the other device's own request: the role changes and the two offsets swap along
    // with the receiver id, so it stays consistent and is wrong only in whom it addresses.
    auto others = strange.request();
    others.receiverID = others.responderID;
    others.role = AcousticCalibrationRole::responder;
    others.emissionOffsetMilliseconds = 1500;
    others.detectedEmissionOffsetMilliseconds = 800;
    strange.send({Control::Prepare{others}});
    auto unbound = strange.request();
    // The right length with other contents, so it is the comparison with the session's token that
    // fails.
    unbound.sessionBindingToken = Bytes(16, 1);
    strange.send({Control::Prepare{unbound}});
    // Neither prepare was taken, so this start has no request behind it and is the third refusal.
    strange.send({Control::StartAt{strange.start(1'500'000'000)}});
    EXPECT_EQ(strange.phases(), (Phases{"rejected:invalidRequest", "rejected:invalidRequest",
                                        "rejected:invalidRequest"}));
}

TEST(SimulatedRangingReceiver, FaultsAnswerAsTheDeviceWould) {
    using K = SimulatedRangingFault::Kind;
    struct Row {
        K kind;
        Phases expected;
    };
    const Row rows[] = {
        // The start that follows a refused prepare is a start without one.
        {K::deny,
         {"awaitingLocalApproval", "rejected:authorizationDenied", "rejected:invalidRequest"}},
        {K::mute, {"rejected:outputMuted", "rejected:invalidRequest"}},
        {K::busy, {"rejected:busy", "rejected:invalidRequest"}},
        {K::bluetooth, {"rejected:unsupportedRoute", "rejected:invalidRequest"}},
        {K::late, {"awaitingLocalApproval", "ready", "failed:startDeadlineMissed"}},
        {K::clockError, {"awaitingLocalApproval", "ready", "failed:clockSynchronizationFailed"}},
    };
    for (const auto& row : rows) {
        // Only the late fault carries an amount; the other kinds get zero.
        Rig rig({{row.kind, row.kind == K::late ? 2000.0 : 0.0}});
        rig.send({Control::Prepare{rig.request()}});
        rig.send({Control::StartAt{rig.start(1'500'000'000)}});
        rig.runner->advance(3s);
        EXPECT_EQ(rig.phases(), row.expected) << static_cast<int>(row.kind);
    }
    // Without an audio session there is nothing to bind the request to.
    Rig unbound;
    // The receiver asks for the token when the prepare arrives, so clearing it after construction
    // is enough.
    unbound.token.reset();
    unbound.send({Control::Prepare{unbound.request()}});
    EXPECT_EQ(unbound.phases(), (Phases{"rejected:invalidRequest"}));
}

TEST(SimulatedRangingReceiver, AStartMustBeBoundToTheAcknowledgedCalibration) {
    struct Row {
        const char* what;
        std::function<void(Rig&, AcousticCalibrationStart&)> edit;
        Phases expected;
    };
    const Row rows[] = {
        {"its calibration",
         [](Rig&, AcousticCalibrationStart&) {},
         {"awaitingLocalApproval", "ready", "measuring"}},
        {"another calibration",
         [](Rig&, AcousticCalibrationStart& s) { s.clockCalibrationID = Uuid::random(); },
         {"awaitingLocalApproval", "ready", "failed:clockSynchronizationFailed"}},
        {"another generation",
         [](Rig&, AcousticCalibrationStart& s) { s.clockGeneration = Uuid::random(); },
         {"awaitingLocalApproval", "ready", "failed:clockSynchronizationFailed"}},
        {"no calibration yet",
         [](Rig& rig, AcousticCalibrationStart&) { rig.clock.reset(); },
         {"awaitingLocalApproval", "ready", "failed:clockSynchronizationFailed"}},
    };
    for (const auto& row : rows) {
        Rig rig({}, true);
        rig.send({Control::Prepare{rig.request()}});
        // Built from the rig's own clock, so the unedited row is accepted and each other row fails
        // for its one edit.
        auto start = AcousticCalibrationStart::forRequest(
            rig.request(), rig.clock->sessionID, rig.clock->generation, rig.clock->calibrationID,
            rig.runner->now() + 1'500'000'000);
        // Runs after the start is built, because the last row clears clock and the ids could not
        // be read from it any more. That start names a calibration the receiver no longer reports.
        row.edit(rig, start);
        rig.send({Control::StartAt{start}});
        rig.runner->advance(1s);
        EXPECT_EQ(rig.phases(), row.expected) << row.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
