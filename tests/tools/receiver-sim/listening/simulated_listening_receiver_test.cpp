// The receivers' half of listener localization in the simulated room, on
// virtual time: the statuses each command gets, every fault, and how well
// seeded claps and plosives are placed from what the microphones heard.
#include "tools/receiver-sim/room/simulated_listening_receiver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/listener/listener_acoustic_direction_estimator.hpp"
#include "core/listener/listener_acoustic_localizer.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "tools/receiver-sim/room/simulated_listener_cue.hpp"
#include "tools/receiver-sim/room/simulated_speaker_move.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;
using Control = ListenerLocalizationControl;
using Fault = SimulatedListeningReceiver::Fault;
using Phases = std::vector<std::string>;

constexpr double kSpeedOfSound = 343.2;
constexpr std::uint64_t kRevision = 7;
constexpr auto kCueAfterBegin = 300ms;

struct Microphone {
    DeviceID id = DeviceID::random();
    Uuid deviceSession = Uuid::random();
    Uuid calibration = Uuid::random();
    SimulatedRoom::DeviceIndex index = 0;
    AcousticPoint2D position;
    std::shared_ptr<SimulatedListeningReceiver> receiver;
    std::vector<ListenerLocalizationStatus> statuses;
    std::vector<ListenerArrivalObservation> observations;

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
    explicit ListeningRoom(AcousticPoint2D listenerAt = {0, 0}) : listener(listenerAt) {
        RoomDevice mouth;
        mouth.place = {listener.xMeters, listener.yMeters, 0};
        mouth.outputLatencySeconds = 0;
        mouth.reportedOutputLatencySeconds = 0;
        mouth.noiseRMS = 0;
        listenerIndex = room->addDevice(mouth);
    }

    Microphone& add(AcousticPoint2D at, RoomDevice device = {}, std::vector<Fault> faults = {},
                    double clockErrorMilliseconds = 0) {
        auto& microphone = microphones.emplace_back(std::make_unique<Microphone>());
        device.place = {at.xMeters, at.yMeters, 0};
        microphone->position = at;
        microphone->index = room->addDevice(device);
        SimulatedListeningReceiver::Options options;
        options.receiver = microphone->id;
        options.room = room;
        options.device = microphone->index;
        options.faults = std::move(faults);
        options.deviceSession = [m = microphone.get()] { return m->deviceSession; };
        options.clockCalibration = [m = microphone.get()] { return m->calibration; };
        options.placementRevision = kRevision;
        options.clockErrorMilliseconds = clockErrorMilliseconds;
        microphone->receiver = SimulatedListeningReceiver::create(
            runner, options, [m = microphone.get()](ControlMessage message) {
                if (auto* s = message.getIf<Kind::listenerLocalizationStatus>()) {
                    m->statuses.push_back(s->payload);
                }
                if (auto* o = message.getIf<Kind::listenerArrivalObservation>()) {
                    m->observations.push_back(o->payload);
                }
            });
        return *microphone;
    }

    ListenerMicrophoneCaptureRequest captureRequest(const Microphone& m) const {
        return {request, m.deviceSession, m.id, m.calibration, kRevision, 1200, true, true};
    }
    Control::Begin begin(const Microphone& m) const {
        return {request.sessionID, request.challengeID, m.deviceSession, m.id, m.calibration};
    }
    void send(Microphone& m, Control control) {
        runner->post([&m, control] { m.receiver->handle(control); });
        runner->runUntilIdle();
    }

    // Prepares and starts every microphone, then makes the cue.
    void listen(ListenerAcousticCue cue, double level, std::uint64_t seed) {
        request.cue = cue;
        for (auto& m : microphones) send(*m, {Control::Prepare{captureRequest(*m)}});
        for (auto& m : microphones) send(*m, {begin(*m)});
        const auto at = runner->now() + static_cast<std::uint64_t>(
                                            std::chrono::nanoseconds(kCueAfterBegin).count());
        const auto sample =
            static_cast<std::int64_t>(std::ceil(room->sampleTimeAt(listenerIndex, at)));
        cueRoomTime = room->roomTimeOfSample(listenerIndex, sample);
        room->emit(listenerIndex, sample, SimulatedListenerCue::samples(cue, 48000, level, seed));
        runner->advance(1300ms);
    }

    // When the cue truly reached the microphone, on the host clock.
    double trueArrivalNanoseconds(const Microphone& m) const {
        return static_cast<double>(cueRoomTime) +
               listener.distance(m.position) / kSpeedOfSound * 1e9;
    }
    double correctedArrivalNanoseconds(const ListenerArrivalObservation& o) const {
        return static_cast<double>(o.arrivalMasterTimeNanoseconds) -
               o.inputLatencyMilliseconds * 1e6;
    }

    std::vector<ListenerMicrophonePlacement> placements() const {
        std::vector<ListenerMicrophonePlacement> out;
        for (const auto& m : microphones) out.push_back({m->id, m->position, 0, kRevision});
        return out;
    }
    std::vector<ListenerArrivalObservation> observations() const {
        std::vector<ListenerArrivalObservation> out;
        for (const auto& m : microphones) {
            out.insert(out.end(), m->observations.begin(), m->observations.end());
        }
        return out;
    }

    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<SimulatedRoom> room =
        std::make_shared<SimulatedRoom>([r = runner] { return r->now(); }, kSpeedOfSound);
    AcousticPoint2D listener;
    SimulatedRoom::DeviceIndex listenerIndex = 0;
    std::vector<std::unique_ptr<Microphone>> microphones;
    ListenerLocalizationRequest request{
        Uuid::random(), Uuid::random(), ListenerAcousticCue::handClap, {-3, 3, -3, 3}, false};
    std::uint64_t cueRoomTime = 0;
};

TEST(SimulatedListeningReceiver, ReportsWhenItsMicrophoneHeardTheClap) {
    ListeningRoom rig({0.6, -0.4});
    rig.add({-2, -1.5});
    rig.add({2.2, -1.8});
    rig.add({0.3, 2.4});
    rig.listen(ListenerAcousticCue::handClap, 0.5, 11);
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
        EXPECT_NEAR(rig.correctedArrivalNanoseconds(o), rig.trueArrivalNanoseconds(*m), 300'000);
    }
    const auto estimate =
        ListenerAcousticLocalizer::estimate(rig.request, rig.placements(), rig.observations());
    ASSERT_TRUE(estimate.position);
    EXPECT_LT(estimate.position->distance(rig.listener), 0.3);
    const auto first = rig.observations();
    const auto hint = ListenerAcousticDirectionEstimator::estimate(
        rig.request, std::vector<ListenerArrivalObservation>{first[0], first[1]});
    // The listener stands nearer the second microphone.
    EXPECT_EQ(hint.directionHint->closerMicrophoneID, rig.microphones[1]->id);
}

TEST(SimulatedListeningReceiver, EachFaultHasItsStatus) {
    struct Row {
        Fault fault;
        Phases expected;
        std::size_t observations;
    };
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
        ListeningRoom rig({0.5, 0.5});
        auto& m = rig.add({1.5, 0}, {}, {row.fault});
        rig.listen(ListenerAcousticCue::spokenPlosive, 0.5, 3);
        EXPECT_EQ(m.phases(), row.expected) << static_cast<int>(row.fault);
        EXPECT_EQ(m.observations.size(), row.observations) << static_cast<int>(row.fault);
    }
}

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
    malformed.captureDurationMilliseconds = 1000;
    rig.send(m, {Control::Prepare{malformed}});
    auto anonymous = rig.captureRequest(m);
    anonymous.localization.challengeID = Uuid::zero();
    rig.send(m, {Control::Prepare{anonymous}});  // no valid status can answer it
    rig.send(m, {rig.begin(m)});                 // nothing was prepared
    EXPECT_EQ(m.phases(), (Phases{"rejected:invalidRequest", "rejected:invalidRequest",
                                  "rejected:invalidRequest", "rejected:invalidRequest"}));

    m.statuses.clear();
    rig.send(m, {Control::Prepare{rig.captureRequest(m)}});
    auto otherClock = rig.begin(m);
    otherClock.clockCalibrationID = Uuid::random();
    rig.send(m, {otherClock});
    rig.send(m, {rig.begin(m)});
    const Control::Cancel cancel{rig.request.sessionID, rig.request.challengeID, m.deviceSession,
                                 m.id};
    rig.send(m, {cancel});
    rig.send(m, {cancel});
    rig.runner->advance(2s);
    EXPECT_EQ(m.phases(), (Phases{"awaitingLocalApproval", "ready", "rejected:invalidRequest",
                                  "listening", "cancelled"}));
    EXPECT_TRUE(m.observations.empty());
}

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
    const Decision expected[] = {Decision::waitUntilStable, Decision::recalibrationRequired};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NO_THROW(reports[i].validate());
        EXPECT_EQ(reports[i].deviceSessionID, session);
        EXPECT_EQ(reports[i].evidence.deviceID, speaker);
        EXPECT_EQ(reports[i].evidence.placementRevision, 5u);
        EXPECT_EQ(SpeakerPlacementChangeDetector::decide(reports[i].evidence), expected[i]);
    }
}

// The RMS of the cue's first 10 ms at 1 m.
double onsetLevel(ListenerAcousticCue cue, double level, std::uint64_t seed) {
    const auto samples = SimulatedListenerCue::samples(cue, 48000, level, seed);
    double sum = 0;
    for (std::size_t i = 0; i < 480; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / 480);
}

// A receiver's clock calibration reports 0.3 ms of uncertainty and is off
// by an error drawn from N(0, 0.1 ms): the reported uncertainty is three
// deviations.
double clockError(std::mt19937_64& random) {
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
        do {
            listener = {std::uniform_real_distribution<double>(-half - 0.5, half + 0.5)(random),
                        across(random)};
        } while (std::fabs(listener.distance(a) - listener.distance(b)) < 0.5);
        const double level = 0.3;
        const double farthest = std::max(listener.distance(a), listener.distance(b));
        const auto cueSeed = random();
        const double noise = onsetLevel(cue, level, cueSeed) / farthest / 10;
        ListeningRoom rig(listener);
        auto& first = rig.add(a, shelfPhone(random, noise), {}, clockError(random));
        auto& second = rig.add(b, shelfPhone(random, noise), {}, clockError(random));
        rig.listen(cue, level, cueSeed);
        const auto closer = listener.distance(a) < listener.distance(b) ? first.id : second.id;
        if (rig.observations().size() != 2) continue;
        const auto estimate =
            ListenerAcousticDirectionEstimator::estimate(rig.request, rig.observations());
        if (estimate.directionHint->closerMicrophoneID == closer) ++hits;
    }
    return static_cast<double>(hits) / trials;
}

TEST(SimulatedListeningReceiver, TwoEndMicrophonesNameTheCloserOneAt20Decibels) {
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
        if (trial % 2 == 0) corners.pop_back();
        const AcousticPoint2D listener{
            std::uniform_real_distribution<double>(0.5, width - 0.5)(random),
            std::uniform_real_distribution<double>(0.5, depth - 0.5)(random)};
        double farthest = 0;
        for (const auto& c : corners) farthest = std::max(farthest, listener.distance(c));
        const double level = 0.3;
        const auto cueSeed = random();
        const double noise =
            onsetLevel(ListenerAcousticCue::handClap, level, cueSeed) / farthest / 10;
        ListeningRoom rig(listener);
        rig.request.searchRegion = {0, width, 0, depth};
        for (const auto& c : corners) rig.add(c, shelfPhone(random, noise), {}, clockError(random));
        rig.listen(ListenerAcousticCue::handClap, level, cueSeed);
        if (rig.observations().size() != corners.size()) continue;
        const auto estimate =
            ListenerAcousticLocalizer::estimate(rig.request, rig.placements(), rig.observations());
        if (estimate.position && estimate.position->distance(listener) <= 0.3) ++hits;
    }
    EXPECT_GE(static_cast<double>(hits) / kTrials, 0.90);
}

}  // namespace
}  // namespace quorvel
