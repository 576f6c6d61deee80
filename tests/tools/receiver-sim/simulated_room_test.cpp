// The simulated room's physics and the world file that describes it.
#include "tools/receiver-sim/room/simulated_room.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/acoustic/acoustic_chirp_detector.hpp"
#include "core/acoustic/acoustic_chirp_signal.hpp"
#include "tools/receiver-sim/room/simulation_world.hpp"

namespace quorvel {
namespace {

const AcousticChirpSpecification kChirp{500, 3500, 50, -24};

struct TwoDevices {
    TwoDevices(double meters, RoomDevice a = {}, RoomDevice b = {}) {
        b.place.x = meters;
        first = room.addDevice(a);
        second = room.addDevice(b);
    }
    std::uint64_t now = 1'000'000'000;
    SimulatedRoom room{[this] { return now; }};
    SimulatedRoom::DeviceIndex first = 0;
    SimulatedRoom::DeviceIndex second = 0;
};

TEST(SimulatedRoom, SoundArrivesAfterFlightAndLatenciesAtOneOverR) {
    RoomDevice a;
    a.outputLatencySeconds = 0.012;
    a.noiseRMS = 0;
    RoomDevice b = a;
    b.inputLatencySeconds = 0.004;
    TwoDevices devices(3.43, a, b);
    auto& room = devices.room;
    // Played at sample 48000 (one second of room time): it leaves 12 ms
    // later, flies 10 ms, and lands 4 ms later still.
    room.emit(devices.first, 48000, AcousticChirpSignal::samples(kChirp, 48000));
    devices.now = 3'000'000'000;
    const auto heard = room.capture(devices.second, 48000, 48000);
    AcousticChirpDetector detector;
    const auto detection = detector.detect(heard, kChirp, 48000);
    EXPECT_NEAR(static_cast<double>(detection.arrivalSampleIndex), 0.026 * 48000, 1.0);
    EXPECT_GT(detection.normalizedCorrelation, 0.99);
    float peak = 0;
    for (float s : heard) peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, std::pow(10.0, -24.0 / 20) / 3.43, 0.002);
    // Its own microphone hears it louder, at the speaker's distance.
    const auto own = room.capture(devices.first, 48000, 48000);
    float ownPeak = 0;
    for (float s : own) ownPeak = std::max(ownPeak, std::fabs(s));
    EXPECT_NEAR(ownPeak, std::pow(10.0, -24.0 / 20) / 0.1, 0.02);
}

TEST(SimulatedRoom, ClocksRunAsTheDeviceSays) {
    RoomDevice a;
    a.sampleClockPPM = 100;
    a.hostClockOffsetMilliseconds = -40;
    a.hostClockDriftPPM = 50;
    TwoDevices devices(1, a);
    auto& room = devices.room;
    EXPECT_NEAR(room.trueSampleRate(devices.first), 48004.8, 1e-9);
    EXPECT_EQ(room.hostTime(devices.first, 10'000'000'000), 10'000'000'000 + 500'000 - 40'000'000);
    EXPECT_NEAR(static_cast<double>(room.roomTimeOfHostTime(
                    devices.first, room.hostTime(devices.first, 7'777'777'777))),
                7'777'777'777.0, 1.0);
    EXPECT_NEAR(room.sampleTimeAt(devices.first, room.roomTimeOfSample(devices.first, 123456)),
                123456, 1e-3);
}

TEST(SimulatedRoom, ReflectionsFollowTheDirectSoundAndRetractedEmissionsAreSilent) {
    RoomDevice a;
    a.noiseRMS = 0;
    RoomDevice b = a;
    b.reflections = {{80, 0.5}};
    TwoDevices devices(1, a, b);
    auto& room = devices.room;
    room.emit(devices.first, 48000, AcousticChirpSignal::samples(kChirp, 48000));
    room.emit(devices.first, 96000, AcousticChirpSignal::samples(kChirp, 48000));
    room.retract(devices.first, 96000);
    devices.now = 5'000'000'000;
    const auto heard = room.capture(devices.second, 48000, 96000);
    AcousticChirpDetector detector;
    const auto direct = detector.detect(heard, kChirp, 48000, AcousticSearchWindow{0, 3000});
    const auto echo = detector.detect(heard, kChirp, 48000, AcousticSearchWindow{3000, 20000});
    EXPECT_EQ(echo.arrivalSampleIndex - direct.arrivalSampleIndex, 80 * 48);
    float late = 0;
    for (std::size_t i = 48000; i < heard.size(); ++i) late = std::max(late, std::fabs(heard[i]));
    EXPECT_EQ(late, 0.0f);
}

TEST(SimulationWorld, ReadsItsReceiversAndRoom) {
    const auto world = SimulationWorld::parse(R"({
        "room": {"speedOfSoundMetersPerSecond": 340},
        "receivers": [
            {"name": "Left", "port": 52001, "panel": "2048x1536", "role": "displayAndAudio",
             "place": {"x": -1.25},
             "acoustic": {"outputLatencyMilliseconds": 12, "reportedOutputLatencyMilliseconds": 13,
                          "sampleClockPPM": 35, "hostClockOffsetMilliseconds": 7,
                          "noiseDBFS": -60, "reflections": [{"delayMilliseconds": 4, "gain": 0.3}],
                          "faults": ["late=500", "silent"]},
             "speakerTest": {"faults": ["bluetooth", "late=900"], "wav": "/tmp/left.wav"}},
            {"name": "Right", "place": {"x": 1.25}}
        ]})");
    EXPECT_EQ(world.speedOfSoundMetersPerSecond, 340);
    ASSERT_EQ(world.receivers.size(), 2u);
    const auto& left = world.receivers[0];
    EXPECT_EQ(left.port, 52001);
    EXPECT_EQ(left.panelWidth, 2048);
    EXPECT_EQ(left.role, DeviceSessionPreset::displayAndAudio);
    EXPECT_EQ(left.acoustic.place.x, -1.25);
    EXPECT_DOUBLE_EQ(left.acoustic.outputLatencySeconds, 0.012);
    EXPECT_DOUBLE_EQ(left.acoustic.reportedOutputLatencySeconds, 0.013);
    EXPECT_DOUBLE_EQ(left.acoustic.reportedInputLatencySeconds, left.acoustic.inputLatencySeconds);
    EXPECT_NEAR(left.acoustic.noiseRMS, 0.001, 1e-12);
    ASSERT_EQ(left.acoustic.reflections.size(), 1u);
    ASSERT_EQ(left.rangingFaults.size(), 2u);
    EXPECT_EQ(left.rangingFaults[0].kind, SimulatedRangingFault::Kind::late);
    EXPECT_EQ(left.rangingFaults[0].milliseconds, 500);
    EXPECT_EQ(world.receivers[1].acoustic.place.distanceTo(left.acoustic.place), 2.5);
    EXPECT_EQ(left.speakerTestFaults, (std::vector<SimulatedSpeakerTestFault>{
                                          {SimulatedSpeakerTestFault::Kind::bluetooth, 0},
                                          {SimulatedSpeakerTestFault::Kind::late, 900}}));
    EXPECT_EQ(left.speakerTestWavPath, std::filesystem::path("/tmp/left.wav"));
    EXPECT_TRUE(world.receivers[1].speakerTestFaults.empty());
    EXPECT_FALSE(world.receivers[1].speakerTestWavPath);
}

TEST(SimulationWorld, NamesTheKeyOfEveryMistake) {
    struct Row {
        const char* text;
        const char* error;
    };
    const Row rows[] = {
        {"[]", "world: expected an object"},
        {"{", "world: not JSON"},
        {R"({"receivers": []})", "world: receivers: at least one receiver is needed"},
        {R"({"receivers": [{"name": "A", "plaec": {}}]})", "receivers[0].plaec: not a key"},
        {R"({"receivers": [{"name": "A", "acoustic": {"noiseDBFS": "loud"}}]})",
         "receivers[0].acoustic.noiseDBFS: expected a number"},
        {R"({"receivers": [{"name": "A", "acoustic": {"noiseDBFS": 3}}]})",
         "receivers[0].acoustic.noiseDBFS: expected a number from -200 to 0"},
        {R"({"receivers": [{"name": "A", "port": 70000}]})", "receivers[0].port: expected a whole"},
        {R"({"receivers": [{"name": "A", "panel": "12x"}]})", "receivers[0]: panel: expected"},
        {R"({"receivers": [{"name": "A", "role": "speaker"}]})",
         "receivers[0]: role: not a session kind: speaker"},
        {R"({"receivers": [{"name": "A"}, {"name": "A"}]})",
         "receivers[1]: a second receiver named A"},
        {R"({"receivers": [{"name": "A", "acoustic": {"faults": ["loud"]}}]})",
         "receivers[0].acoustic.faults[0]: not a fault: loud"},
        {R"({"receivers": [{}]})", "receivers[0]: a receiver needs a name"},
        {R"({"receivers": [{"name": "A", "speakerTest": {"faults": ["mute=3"]}}]})",
         "receivers[0].speakerTest.faults[0]: not a fault: mute=3"},
        {R"({"room": {"speed": 1}, "receivers": [{"name": "A"}]})", "room.speed: not a key"},
    };
    for (const auto& row : rows) {
        try {
            (void)SimulationWorld::parse(row.text);
            ADD_FAILURE() << row.text << " was read";
        } catch (const SimulationWorldError& error) {
            EXPECT_NE(std::string(error.what()).find(row.error), std::string::npos)
                << row.text << " -> " << error.what();
        }
    }
    EXPECT_THROW((void)SimulationWorld::load("/nonexistent/world.json"), SimulationWorldError);
}

TEST(SimulatedRangingFault, ParsesEveryKindAndRefusesTheRest) {
    using Kind = SimulatedRangingFault::Kind;
    EXPECT_EQ(SimulatedRangingFault::parse("late"), (SimulatedRangingFault{Kind::late, 2000}));
    EXPECT_EQ(SimulatedRangingFault::parse("wrong-latency=1"),
              (SimulatedRangingFault{Kind::wrongLatency, 1}));
    EXPECT_EQ(SimulatedRangingFault::parse("clock-error"),
              (SimulatedRangingFault{Kind::clockError, 0}));
    for (const char* bad : {"wrong-latency", "deny=3", "late=-1", "late=x", "mute=", ""}) {
        EXPECT_FALSE(SimulatedRangingFault::parse(bad)) << bad;
    }
}

}  // namespace
}  // namespace quorvel
