// Two simulated speakers in one room play the synchronized pulse on virtual
// time: each converts the common start through the calibration it
// acknowledged, renders at that instant of the room, and reports its render
// start on its own clock; what it refuses or fails plays nothing.
#include "tools/receiver-sim/room/simulated_pulse_speaker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "core/runtime/manual_task_runner.hpp"
#include "core/surround/surround_group_pulse_plan.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;
using Phase = SurroundGroupPulsePhase;
using Failure = SurroundGroupPulseFailure;
using FaultKind = SimulatedRangingFault::Kind;

// Drives simulated speakers through prepare, start and cancel on a clock moved by hand, and
// compares the receipts they send with what they rendered into a shared room. Rig owns the runner,
// the room and the plan: add registers a speaker with its calibration, handle delivers one control
// and runs the runner, and play carries out the whole exchange. Receipts and renders come back
// through callbacks into each Speaker, so a test reads them after the runner has run. Start
// targets lie this many nanoseconds, one second, ahead.
constexpr std::uint64_t kLead = 1'000'000'000;

// The callbacks set up in Rig::add keep a reference to this object, so it must stay at its
// address. It lives in a std::map, which does not move its elements when others are added.
struct Speaker {
    DeviceID id = DeviceID::random();
    SimulatedRoom::DeviceIndex device = 0;
    Uuid deviceSession = Uuid::random();
    Bytes token = Bytes(16, 7);
    // Read again on each call of the clockBinding callback, so a test that changes it here changes
    // what the speaker sees from then on.
    std::optional<SimulatedClockBinding> clock;
    std::shared_ptr<SimulatedPulseSpeaker> half;
    std::vector<SurroundGroupPulseReceipt> receipts;
    std::vector<SimulatedPulseSpeaker::Rendered> rendered;

    // Writes each receipt as its phase, plus a colon and the failure if there is one, such as
    // "rejected:busy". One comparison of lists then checks the order, the number and the reasons
    // of the receipts.
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& r : receipts) {
            out.push_back(std::string(caseName(r.phase)) +
                          (r.failure ? ":" + std::string(caseName(*r.failure)) : ""));
        }
        return out;
    }
};

struct Rig {
    // Time starts at 10 s, so a clock 40 ms behind the host's still reads a positive time when add
    // casts it to unsigned. The runner comes before the room because the room's clock captures it
    // during initialization.
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>(10'000'000'000);
    std::shared_ptr<SimulatedRoom> room =
        std::make_shared<SimulatedRoom>([r = runner] { return r->now(); });
    std::map<std::string, Speaker> speakers;
    SurroundGroupPulsePlan plan{Uuid::random(), Uuid::random(), Uuid::random(), {}, 880, 80, -30};

    // A speaker whose clock runs `offsetMs` and `driftPPM` off the host's and
    // whose acknowledged calibration is `errorNs` off the truth.
    Speaker& add(const std::string& name, double x, double offsetMs, double driftPPM,
                 double errorNs, std::vector<SimulatedRangingFault> faults = {}) {
        auto& s = speakers[name];
        RoomDevice device;
        device.place.x = x;
        device.hostClockOffsetMilliseconds = offsetMs;
        device.hostClockDriftPPM = driftPPM;
        // The map already holds this speaker, so the seeds run 1, 2, 3 and the microphones do not
        // share their noise.
        device.noiseSeed = speakers.size();
        s.device = room->addDevice(device);
        const std::uint64_t reference = runner->now();
        SimulatedClockBinding clock{s.deviceSession, Uuid::random(), Uuid::random(), {}};
        clock.mapping.hostReferenceNanoseconds = reference;
        // The device's true clock reading at the host's reference instant. With the two references
        // exact, errorNs below is the whole error of the calibration at that instant.
        clock.mapping.receiverReferenceNanoseconds =
            static_cast<std::uint64_t>(room->hostTime(s.device, reference));
        clock.mapping.offsetAtReferenceNanoseconds = errorNs;
        // A drift of 50 ppm gives 1.00005 receiver nanoseconds for each host nanosecond, so only
        // the offset is wrong, not the rate.
        clock.mapping.receiverNanosecondsPerHostNanosecond = 1 + driftPPM * 1e-6;
        clock.mapping.uncertaintyMilliseconds = 0.05;
        clock.mapping.confidence = 0.9;
        s.clock = clock;
        SimulatedPulseSpeaker::Options options;
        options.receiver = s.id;
        options.room = room;
        options.device = s.device;
        options.faults = std::move(faults);
        options.session = [&s] {
            return std::optional<SimulatedPulseSpeaker::Session>({s.deviceSession, s.token});
        };
        // Returns a copy of the binding as it stands at the time of the call.
        options.clockBinding = [&s] { return SimulatedClockState{true, s.clock}; };
        s.half = SimulatedPulseSpeaker::create(runner, options, [&s](ControlMessage m) {
            if (auto* r = m.getIf<Kind::surroundGroupPulseReceipt>())
                s.receipts.push_back(r->payload);
        });
        s.half->onRendered = [&s](const SimulatedPulseSpeaker::Rendered& r) {
            s.rendered.push_back(r);
        };
        // Roles go out in the order of joining. There are three, so add may be called only while
        // the plan has fewer than three participants.
        const SurroundChannelRole roles[] = {SurroundChannelRole::frontLeft,
                                             SurroundChannelRole::frontRight,
                                             SurroundChannelRole::center};
        plan.participants.push_back({s.id, roles[plan.participants.size()]});
        return s;
    }
    SurroundGroupPulsePrepare prepareOf(const Speaker& s) const {
        // The speaker must already be in the plan, since the result of the search is used
        // directly.
        const auto participant = *std::find_if(plan.participants.begin(), plan.participants.end(),
                                               [&](const auto& p) { return p.receiverID == s.id; });
        // The clock generation and calibration identifier are taken as they are now. If the
        // speaker is recalibrated later, this prepare still names the old ones.
        return plan.makePrepare(participant, s.deviceSession, s.token, s.clock->generation,
                                s.clock->calibrationID,
                                ReceiverSpeakerTestAuthorization::userInitiated, true, true);
    }
    void handle(Speaker& s, SurroundGroupPulseControl control) {
        // The control is posted, not called directly, so the speaker handles it as a task of its
        // own runner.
        runner->post([&s, control] { s.half->handle(control); });
        runner->runUntilIdle();
    }
    // Every speaker prepared with its binding, then all started at one target.
    std::uint64_t play(std::map<std::string, SurroundGroupPulsePrepare> prepares = {}) {
        for (auto& [name, s] : speakers) {
            // A prepare passed in by the test wins over a fresh one. Either way it is kept in the
            // map, because the start below must answer the very prepare that was sent.
            if (!prepares.contains(name)) prepares[name] = prepareOf(s);
            handle(s, {SurroundGroupPulseControl::Prepare{prepares[name]}});
        }
        // Taken once, after the last prepare, so every speaker gets the same target and the full
        // second of lead.
        const std::uint64_t target = runner->now() + kLead;
        for (auto& [name, s] : speakers) {
            handle(s, {SurroundGroupPulseControl::StartAt{
                          SurroundGroupPulseStart::answering(prepares[name], target)}});
        }
        // Covers the one second of lead and leaves two more for the tone and the receipts that
        // follow it.
        runner->advance(3s);
        return target;
    }
    // The peak a speaker's microphone heard of the room over [from, from + 0.5 s).
    float heardPeak(const Speaker& s, std::uint64_t from) const {
        const double rate = room->device(s.device).nominalSampleRateHz;
        // The room instant becomes a sample index of this device first, as each device counts
        // samples on its own clock. Half a second is rate / 2 samples, for example 24000 at 48
        // kHz.
        const auto samples =
            room->capture(s.device, std::llround(room->sampleTimeAt(s.device, from)),
                          static_cast<std::size_t>(rate / 2));
        float peak = 0;
        for (float v : samples) peak = std::max(peak, std::fabs(v));
        return peak;
    }
};

TEST(SimulatedPulseSpeaker, RendersAtTheCommonInstantThroughItsOwnCalibration) {
    Rig rig;
    auto& left = rig.add("Left", 0, 40, 50, 2'000);
    auto& right = rig.add("Right", 2, -40, -50, -3'000);
    const auto target = rig.play();
    std::vector<std::uint64_t> truth;
    std::vector<std::uint64_t> reported;
    for (auto* s : {&left, &right}) {
        EXPECT_EQ(s->phases(),
                  (std::vector<std::string>{"ready", "scheduled", "started", "completed"}));
        for (const auto& receipt : s->receipts) EXPECT_NO_THROW(receipt.validate());
        // The third receipt is the started one, by the order checked above.
        const auto& started = s->receipts[2];
        EXPECT_EQ(started.targetHostPresentationTimeNanoseconds, target);
        ASSERT_EQ(s->rendered.size(), 1u);
        truth.push_back(s->rendered[0].renderStartRoomNanoseconds);
        // The host reads the render start back through the same calibration.
        reported.push_back(*s->clock->mapping.hostTime(*started.observedReceiverTimeNanoseconds));
        // The calibration's error moves the render off the common instant,
        // by microseconds, not by the clock's 40 ms offset.
        EXPECT_NEAR(static_cast<double>(s->rendered[0].renderStartRoomNanoseconds),
                    static_cast<double>(target), 25'000);
    }
    const auto spread = [](const std::vector<std::uint64_t>& t) {
        return static_cast<double>(std::max(t[0], t[1]) - std::min(t[0], t[1]));
    };
    // Calibration errors of 2 and -3 microseconds part the true starts by about 5, before any
    // rounding. The host reads the starts back through those same errors and so cannot see that
    // part; the tolerance leaves room for it.
    EXPECT_NEAR(spread(reported), spread(truth), 50'000);
    // The tone is in the room: Right hears Left's from 2 m away.
    EXPECT_GT(rig.heardPeak(right, target), 0.005f);
}

TEST(SimulatedPulseSpeaker, FaultsAndForeignBindingsPlayNothing) {
    // A case alters the speaker through faults or the prepare through edit, which may be null. The
    // route is the one expected in the last receipt.
    struct Case {
        std::string what;
        std::vector<SimulatedRangingFault> faults;
        std::function<void(Rig&, Speaker&, SurroundGroupPulsePrepare&)> edit;
        std::vector<std::string> phases;
        AcousticAudioRouteKind route = AcousticAudioRouteKind::builtIn;
    };
    // A refusal of the prepare shows as rejected with no ready before it; a failure at the start
    // comes after ready. The silent speaker completes without a started receipt.
    const Case cases[] = {
        {"muted", {{FaultKind::mute}}, nullptr, {"rejected:outputMuted"}},
        {"busy", {{FaultKind::busy}}, nullptr, {"rejected:busy"}},
        {"bluetooth",
         {{FaultKind::bluetooth}},
         nullptr,
         {"rejected:unsupportedRoute"},
         AcousticAudioRouteKind::bluetooth},
        {"late", {{FaultKind::late, 2000}}, nullptr, {"ready", "failed:startDeadlineMissed"}},
        {"silent", {{FaultKind::silent}}, nullptr, {"ready", "scheduled", "completed"}},
        {"stale calibration",
         {},
         [](Rig&, Speaker&, SurroundGroupPulsePrepare& p) {
             p.clockCalibrationID = Uuid::random();
         },
         {"rejected:clockSynchronizationFailed"}},
        {"another audio session",
         {},
         [](Rig&, Speaker&, SurroundGroupPulsePrepare& p) { p.audioSessionToken = Bytes(16, 1); },
         {"rejected:authorizationDenied"}},
        {"recalibrated after the prepare",
         {},
         [](Rig& rig, Speaker& s, SurroundGroupPulsePrepare& p) {
             // Sent while the calibration still matches, so the speaker is ready before the
             // identifier changes. play then sends the same prepare again.
             rig.handle(s, {SurroundGroupPulseControl::Prepare{p}});
             s.clock->calibrationID = Uuid::random();
         },
         // The repeated prepare is refused too, and the start of the first one fails.
         {"ready", "rejected:clockSynchronizationFailed", "failed:clockSynchronizationFailed"}},
    };
    for (const auto& c : cases) {
        Rig rig;
        auto& left = rig.add("Left", 0, 10, 0, 0, c.faults);
        // No simulated speaker stands for this participant, so only Left could put a tone in the
        // room.
        rig.plan.participants.push_back({DeviceID::random(), SurroundChannelRole::frontRight});
        // Built here and not inside play, so that the edit can change it before it is sent.
        std::map<std::string, SurroundGroupPulsePrepare> prepares{{"Left", rig.prepareOf(left)}};
        if (c.edit) c.edit(rig, left, prepares["Left"]);
        const auto target = rig.play(prepares);
        EXPECT_EQ(left.phases(), c.phases) << c.what;
        EXPECT_EQ(left.receipts.back().route, c.route) << c.what;
        for (const auto& receipt : left.receipts) EXPECT_NO_THROW(receipt.validate()) << c.what;
        EXPECT_TRUE(left.rendered.empty()) << c.what;
        // Listens to the room as well as to the speaker's own account: a tone that was played but
        // not reported would be heard here.
        EXPECT_LT(rig.heardPeak(left, target), 0.001f) << c.what;
    }
}

TEST(SimulatedPulseSpeaker, ACancelRetractsTheToneAndIsAnsweredOnce) {
    Rig rig;
    auto& left = rig.add("Left", 0, 0, 0, 0);
    rig.plan.participants.push_back({DeviceID::random(), SurroundChannelRole::frontRight});
    const auto prepare = rig.prepareOf(left);
    rig.handle(left, {SurroundGroupPulseControl::Prepare{prepare}});
    const auto target = rig.runner->now() + kLead;
    rig.handle(
        left,
        {SurroundGroupPulseControl::StartAt{SurroundGroupPulseStart::answering(prepare, target)}});
    // Differs from the speaker's own cancel only in its session, and goes out first. Three cancels
    // are sent in all and one cancelled receipt is expected.
    auto foreign = SurroundGroupPulseCancel::cancelling(prepare);
    foreign.sessionID = Uuid::random();
    rig.handle(left, {SurroundGroupPulseControl::Cancel{foreign}});
    rig.handle(left,
               {SurroundGroupPulseControl::Cancel{SurroundGroupPulseCancel::cancelling(prepare)}});
    rig.handle(left,
               {SurroundGroupPulseControl::Cancel{SurroundGroupPulseCancel::cancelling(prepare)}});
    // Runs well past the target, so a tone that was still scheduled would have sounded by now.
    rig.runner->advance(3s);
    EXPECT_EQ(left.phases(), (std::vector<std::string>{"ready", "scheduled", "cancelled"}));
    EXPECT_LT(rig.heardPeak(left, target), 0.001f);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
