// The simulated room's physics and the world file that describes it.
#include "tools/receiver-sim/room/simulated_room.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/acoustic/acoustic_chirp_detector.hpp"
#include "core/acoustic/acoustic_chirp_signal.hpp"
#include "tools/receiver-sim/room/simulation_world.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Checks the arithmetic of the simulated room against values worked out by hand, then the parser
// that turns a JSON world into receivers, acoustics and faults. The room tests emit a chirp at a
// sample index on one device, move a hand-set clock past the stretch of interest, capture it on a
// device and let AcousticChirpDetector find the arrival. Noise is set to zero where levels or
// silence are compared. The parser tests read whole worlds, then feed it one mistake at a time and
// look for the message that names the place.
const AcousticChirpSpecification kChirp{500, 3500, 50, -24};

// Two devices `meters` apart along x; the caller's b.place.x is overwritten. The room's clock
// reads `now` through `this`, so the object must not be copied or moved, and time stands still
// until a test assigns a new value.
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

// The capture begins at the sample where the chirp was played, so the arrival index is the whole
// delay: 12 + 10 + 4 = 26 ms, which is 1248 samples at 48 kHz.
TEST(SimulatedRoom, SoundArrivesAfterFlightAndLatenciesAtOneOverR) {
    RoomDevice a;
    a.outputLatencySeconds = 0.012;
    a.noiseRMS = 0;
    // Copied after the noise is switched off, so both devices are noiseless and only the input
    // latency differs.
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
    // -24 dBFS is an amplitude of about 0.063, and divided by 3.43 m it leaves about 0.018.
    EXPECT_NEAR(peak, std::pow(10.0, -24.0 / 20) / 3.43, 0.002);
    // Its own microphone hears it louder, at the speaker's distance.
    const auto own = room.capture(devices.first, 48000, 48000);
    float ownPeak = 0;
    for (float s : own) ownPeak = std::max(ownPeak, std::fabs(s));
    // The device's own sound is taken as coming from 0.1 m, so the same amplitude is divided by
    // 0.1 and peaks near 0.63.
    EXPECT_NEAR(ownPeak, std::pow(10.0, -24.0 / 20) / 0.1, 0.02);
}

// Sample clock and host clock have separate errors: the first changes the sample rate, the second
// shifts and stretches the reported time. The conversions have to undo each other.
TEST(SimulatedRoom, ClocksRunAsTheDeviceSays) {
    RoomDevice a;
    a.sampleClockPPM = 100;
    a.hostClockOffsetMilliseconds = -40;
    a.hostClockDriftPPM = 50;
    TwoDevices devices(1, a);
    auto& room = devices.room;
    // 100 ppm of 48000 Hz is 4.8 Hz.
    EXPECT_NEAR(room.trueSampleRate(devices.first), 48004.8, 1e-9);
    // A drift of 50 ppm over 10 s adds 500000 ns and the -40 ms offset takes off 40000000 ns, so
    // the host clock reads 9960500000.
    EXPECT_EQ(room.hostTime(devices.first, 10'000'000'000), 10'000'000'000 + 500'000 - 40'000'000);
    // There and back may lose up to a nanosecond to rounding.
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
    // The reflection belongs to the listening device: a copy 80 ms after the direct sound at half
    // its level. The chirp lasts 50 ms, so the two do not overlap.
    b.reflections = {{80, 0.5}};
    TwoDevices devices(1, a, b);
    auto& room = devices.room;
    room.emit(devices.first, 48000, AcousticChirpSignal::samples(kChirp, 48000));
    room.emit(devices.first, 96000, AcousticChirpSignal::samples(kChirp, 48000));
    // An emission is retracted by its device and start sample, so the one at 48000 stays.
    room.retract(devices.first, 96000);
    devices.now = 5'000'000'000;
    // Two seconds from sample 48000, long enough to include the place where the retracted chirp
    // would have sounded.
    const auto heard = room.capture(devices.second, 48000, 96000);
    AcousticChirpDetector detector;
    // The search is split at sample 3000 because the stronger direct sound would otherwise win.
    // The direct chirp arrives a few hundred samples in, and the echo 3840 samples after it falls
    // in the second window.
    const auto direct = detector.detect(heard, kChirp, 48000, AcousticSearchWindow{0, 3000});
    const auto echo = detector.detect(heard, kChirp, 48000, AcousticSearchWindow{3000, 20000});
    EXPECT_EQ(echo.arrivalSampleIndex - direct.arrivalSampleIndex, 80 * 48);
    float late = 0;
    // Index 48000 of the capture is sample 96000, the start of the retracted emission. The first
    // chirp and its echo have died away long before, and with no noise the rest must be exactly
    // zero.
    for (std::size_t i = 48000; i < heard.size(); ++i) late = std::max(late, std::fabs(heard[i]));
    EXPECT_EQ(late, 0.0f);
}

// The run's sweep, heard over a coloured pair beside the same sweep heard
// flat: each band's stretch of the sweep comes back at its band's gain, the
// arrival where it was, and the other pairs untouched.
TEST(SimulatedRoom, ColoursEachPairBandByBandWithoutMovingTheArrival) {
    // The sweep climbs linearly from 300 to 12000 Hz in 200 ms, so each frequency has its own
    // moment in the recording and a band's gain can be read from a stretch of time.
    const AcousticChirpSpecification sweep{300, 12000, 200, -24};
    const auto played = AcousticChirpSignal::samples(sweep, 48000);
    RoomDevice quiet;
    quiet.noiseRMS = 0;
    TwoDevices devices(2, quiet, quiet);
    auto& room = devices.room;
    RoomBandColouring colouring;
    colouring.gainsDB[static_cast<std::size_t>(MaterialFrequencyBand::mid)] = 4;
    colouring.gainsDB[static_cast<std::size_t>(MaterialFrequencyBand::highMid)] = -3;
    // A colouring applies to one direction, from the first device to the second.
    room.colour(devices.first, devices.second, colouring);
    room.emit(devices.first, 48000, played);
    devices.now = 5'000'000'000;
    const auto coloured = room.capture(devices.second, 48000, 48000);
    // The way back is not coloured, and a flat colouring takes one off.
    room.colour(devices.second, devices.first, colouring);
    // Colours the way back and then replaces that with zero gains, so the reference shows both
    // that the directions are separate and that a colouring can be removed.
    room.colour(devices.second, devices.first, {});
    // Sample 144000 lies 3 s into room time, clear of the first sweep, which started at 1 s.
    room.emit(devices.second, 144000, played);
    devices.now = 9'000'000'000;
    const auto flat = room.capture(devices.first, 144000, 48000);

    AcousticChirpDetector detector;
    const auto a = detector.detect(coloured, sweep, 48000);
    const auto b = detector.detect(flat, sweep, 48000);
    // The distance is the same both ways, so equal arrivals mean that the colouring's filter added
    // no delay.
    EXPECT_EQ(a.arrivalSampleIndex, b.arrivalSampleIndex);
    // Lower than the 0.99 asked of a plain chirp, since unequal band gains change the waveform
    // that is compared with the template.
    EXPECT_GT(a.normalizedCorrelation, 0.9);
    // Makes sure the whole sweep fits in the capture; the subspans below would otherwise run past
    // its end.
    ASSERT_LT(a.arrivalSampleIndex + static_cast<std::int64_t>(played.size()),
              static_cast<std::int64_t>(coloured.size()));
    // The span must not be empty, or the mean would divide by zero.
    const auto rms = [](std::span<const float> x) {
        double sum = 0;
        for (float v : x) sum += static_cast<double>(v) * v;
        return std::sqrt(sum / static_cast<double>(x.size()));
    };
    // Each band's stretch of the sweep, trimmed 2 ms at each end where the
    // sweep passes a band edge.
    struct Row {
        double fromHz, toHz, gainDB;
    };
    // The last row has no gain set and must come back unchanged, so a colouring that leaked into
    // the neighbouring band would show here.
    const Row rows[] = {{500, 2000, 4}, {2000, 6000, -3}, {6000, 12000, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fromHz);
        // Maps a frequency to its sample within the sweep: with 9600 samples, 2000 Hz gives 1700 /
        // 11700 * 9600, or sample 1394.
        const auto at = [&](double hz) {
            return static_cast<std::size_t>((hz - 300) / 11700 *
                                            static_cast<double>(played.size()));
        };
        // 96 samples are 2 ms at 48 kHz. The first row, from 500 to 2000 Hz, therefore compares
        // samples 260 to 1298.
        const std::size_t from = at(row.fromHz) + 96;
        const std::size_t to = at(row.toHz) - 96;
        const auto start = static_cast<std::size_t>(a.arrivalSampleIndex);
        // Dividing by the flat recording cancels distance loss and the level of the sweep itself,
        // leaving the band's gain: 4 dB is a ratio of about 1.58, -3 dB about 0.71.
        const double ratio = rms(std::span(coloured).subspan(start + from, to - from)) /
                             rms(std::span(flat).subspan(start + from, to - from));
        EXPECT_NEAR(20 * std::log10(ratio), row.gainDB, 0.3);
    }
}

// One full receiver and one sparse one, so that both the given values and the defaults are
// checked. Milliseconds in the text become seconds in the device, and decibels become a linear
// level.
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
            {"name": "Right", "address": "127.0.0.2", "port": 52001, "place": {"x": 1.25},
             "acoustic": {"colouring": [{"speaker": "Left",
                                         "bandGainsDB": {"mid": 4, "highMid": -3}}]}}
        ]})");
    EXPECT_EQ(world.speedOfSoundMetersPerSecond, 340);
    ASSERT_EQ(world.receivers.size(), 2u);
    // A reference into `world`, valid because the size was asserted first and `world` outlives it.
    const auto& left = world.receivers[0];
    EXPECT_EQ(left.port, 52001);
    EXPECT_FALSE(left.address);
    // Its own address lets it share Left's port.
    EXPECT_EQ(world.receivers[1].address, "127.0.0.2");
    EXPECT_EQ(world.receivers[1].port, 52001);
    EXPECT_EQ(left.panelWidth, 2048);
    EXPECT_EQ(left.role, DeviceSessionPreset::displayAndAudio);
    EXPECT_EQ(left.acoustic.place.x, -1.25);
    EXPECT_DOUBLE_EQ(left.acoustic.outputLatencySeconds, 0.012);
    EXPECT_DOUBLE_EQ(left.acoustic.reportedOutputLatencySeconds, 0.013);
    // The text gives no reported input latency, so it follows the real one.
    EXPECT_DOUBLE_EQ(left.acoustic.reportedInputLatencySeconds, left.acoustic.inputLatencySeconds);
    // -60 dBFS is 10 to the power of -60 / 20, or 0.001.
    EXPECT_NEAR(left.acoustic.noiseRMS, 0.001, 1e-12);
    ASSERT_EQ(left.acoustic.reflections.size(), 1u);
    ASSERT_EQ(left.rangingFaults.size(), 2u);
    EXPECT_EQ(left.rangingFaults[0].kind, SimulatedRangingFault::Kind::late);
    EXPECT_EQ(left.rangingFaults[0].milliseconds, 500);
    // The places are -1.25 and 1.25 on x with nothing on the other axes. These values are exact in
    // binary, so the comparison needs no tolerance.
    EXPECT_EQ(world.receivers[1].acoustic.place.distanceTo(left.acoustic.place), 2.5);
    EXPECT_TRUE(left.colouring.empty());
    ASSERT_EQ(world.receivers[1].colouring.size(), 1u);
    EXPECT_EQ(world.receivers[1].colouring[0].speaker, "Left");
    // Bands that are not named stay at 0 dB; mid and highMid are entries 3 and 4 of the array.
    EXPECT_EQ(world.receivers[1].colouring[0].colouring.gainsDB,
              (std::array<double, 6>{0, 0, 0, 4, -3, 0}));
    // A fault without a number compares equal to one carrying 0, and the order of the text is
    // kept.
    EXPECT_EQ(left.speakerTestFaults, (std::vector<SimulatedSpeakerTestFault>{
                                          {SimulatedSpeakerTestFault::Kind::bluetooth, 0},
                                          {SimulatedSpeakerTestFault::Kind::late, 900}}));
    EXPECT_EQ(left.speakerTestWavPath, std::filesystem::path("/tmp/left.wav"));
    EXPECT_TRUE(world.receivers[1].speakerTestFaults.empty());
    EXPECT_FALSE(world.receivers[1].speakerTestWavPath);
}

// A receiver takes the role of phone or speaker from its "device" key, and only the matching
// optional is filled. Faults that are not listed stay off.
TEST(SimulationWorld, ReadsTheRoomMeasurementDevicesAndTheirFaults) {
    const auto world = SimulationWorld::parse(R"({"receivers": [
        {"name": "Phone", "role": "calibrationSensor",
         "roomMeasurement": {"device": "measuringPhone",
                             "faults": ["deny", "nan-report", "late-report=2500"]}},
        {"name": "Phone 2", "role": "calibrationSensor",
         "roomMeasurement": {"device": "measuringPhone", "faults": ["late-report"]}},
        {"name": "iPad", "role": "audioOnly",
         "roomMeasurement": {"device": "emittingSpeaker", "faults": ["muted-output", "silent"]}},
        {"name": "Other"}
    ]})");
    const auto& phone = world.receivers[0];
    // Stops the test before the optional is dereferenced below.
    ASSERT_TRUE(phone.measuresRoom);
    EXPECT_FALSE(phone.emitsRoomChirp);
    EXPECT_TRUE(phone.measuresRoom->deny);
    EXPECT_TRUE(phone.measuresRoom->nanReport);
    EXPECT_FALSE(phone.measuresRoom->busy);
    EXPECT_EQ(phone.measuresRoom->lateReport, std::chrono::milliseconds(2500));
    // "late-report" without a number means 3000 ms.
    EXPECT_EQ(world.receivers[1].measuresRoom->lateReport, std::chrono::milliseconds(3000));
    const auto& ipad = world.receivers[2];
    ASSERT_TRUE(ipad.emitsRoomChirp);
    EXPECT_TRUE(ipad.emitsRoomChirp->mutedOutput);
    EXPECT_TRUE(ipad.emitsRoomChirp->silent);
    EXPECT_FALSE(ipad.emitsRoomChirp->busy);
    // Without a roomMeasurement key a receiver takes neither part.
    EXPECT_FALSE(world.receivers[3].measuresRoom || world.receivers[3].emitsRoomChirp);
}

// Each text holds one mistake, and the message must contain the path to it, with indices counted
// from zero. The expected strings may be just the beginning of a message, because the check looks
// for a part of it.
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
        {R"({"receivers": [{"name": "A", "address": "host.local"}]})",
         "receivers[0]: address: expected a numeric IP address"},
        {R"({"receivers": [{"name": "A", "address": "127.0.0.2", "port": 52001},
                           {"name": "B", "address": "127.0.0.2", "port": 52001}]})",
         "receivers[1]: a second receiver on port 52001"},
        {R"({"receivers": [{"name": "A", "acoustic": {"faults": ["loud"]}}]})",
         "receivers[0].acoustic.faults[0]: not a fault: loud"},
        {R"({"receivers": [{}]})", "receivers[0]: a receiver needs a name"},
        {R"({"receivers": [{"name": "A", "speakerTest": {"faults": ["mute=3"]}}]})",
         "receivers[0].speakerTest.faults[0]: not a fault: mute=3"},
        {R"({"room": {"speed": 1}, "receivers": [{"name": "A"}]})", "room.speed: not a key"},
        {R"({"receivers": [{"name": "A", "acoustic": {"colouring": [{"speaker": "B"}]}}]})",
         "receivers[0].acoustic.colouring[0].speaker: no receiver is named B"},
        {R"({"receivers": [{"name": "A", "acoustic": {"colouring": [
            {"speaker": "A", "bandGainsDB": {"mid": 41}}]}}]})",
         "receivers[0].acoustic.colouring[0].bandGainsDB.mid: expected a number from -40 to 40"},
        {R"({"receivers": [{"name": "A", "acoustic": {"colouring": [
            {"speaker": "A", "bandGainsDB": {"middle": 1}}]}}]})",
         "receivers[0].acoustic.colouring[0].bandGainsDB.middle: not a key"},
        {R"({"receivers": [{"name": "A", "acoustic": {"colouring": [
            {"speaker": "A"}, {"speaker": "A"}]}}]})",
         "receivers[0].acoustic.colouring[1].speaker: a second colouring of A"},
        {R"({"receivers": [{"name": "A", "roomMeasurement": {"device": "measuringPhone"}}]})",
         "receivers[0].roomMeasurement: device: the measuring iPhone is the calibration sensor"},
        {R"({"receivers": [{"name": "A", "role": "displayOnly",
            "roomMeasurement": {"device": "emittingSpeaker"}}]})",
         "receivers[0].roomMeasurement: device: an emitting iPad needs a session with sound"},
        {R"({"receivers": [{"name": "A", "roomMeasurement": {"device": "microphone"}}]})",
         "receivers[0].roomMeasurement: device: expected measuringPhone or emittingSpeaker"},
        {R"({"receivers": [{"name": "A", "roomMeasurement": {"device": "emittingSpeaker",
            "faults": ["deny"]}}]})",
         "receivers[0].roomMeasurement.faults[0]: not a fault of this device: deny"},
        {R"({"receivers": [{"name": "A", "role": "calibrationSensor", "roomMeasurement":
            {"device": "measuringPhone", "faults": ["late-report=x"]}}]})",
         "receivers[0].roomMeasurement.faults[0]: not a fault: late-report=x"},
        {R"({"receivers": [{"name": "A", "roomMeasurement": {"device": "emittingSpeaker",
            "volume": 1}}]})",
         "receivers[0].roomMeasurement.volume: not a key"},
    };
    // All rows run even if one fails, since neither check in the loop is fatal.
    for (const auto& row : rows) {
        // Only SimulationWorldError is caught; another exception type, such as one from the JSON
        // reader, would escape and fail the test.
        try {
            (void)SimulationWorld::parse(row.text);
            ADD_FAILURE() << row.text << " was read";
        } catch (const SimulationWorldError& error) {
            // The row's text and the message received are printed on failure, as there is no trace
            // to name the row.
            EXPECT_NE(std::string(error.what()).find(row.error), std::string::npos)
                << row.text << " -> " << error.what();
        }
    }
    // A file that cannot be read gives the same error type as bad contents, so a caller needs one
    // handler for both.
    EXPECT_THROW((void)SimulationWorld::load("/nonexistent/world.json"), SimulationWorldError);
}

// Whether a number is required, optional or forbidden depends on the kind.
TEST(SimulatedRangingFault, ParsesEveryKindAndRefusesTheRest) {
    using Kind = SimulatedRangingFault::Kind;
    // "late" alone falls back to 2000 ms.
    EXPECT_EQ(SimulatedRangingFault::parse("late"), (SimulatedRangingFault{Kind::late, 2000}));
    EXPECT_EQ(SimulatedRangingFault::parse("wrong-latency=1"),
              (SimulatedRangingFault{Kind::wrongLatency, 1}));
    // A kind that works without a number leaves the value at 0.
    EXPECT_EQ(SimulatedRangingFault::parse("clock-error"),
              (SimulatedRangingFault{Kind::clockError, 0}));
    // "wrong-latency" lacks the number it needs and "deny" is given one it does not take. Negative
    // values, letters and nothing after the equals sign are refused as well, each with an empty
    // result and not an exception.
    for (const char* bad : {"wrong-latency", "deny=3", "late=-1", "late=x", "mute=", ""}) {
        EXPECT_FALSE(SimulatedRangingFault::parse(bad)) << bad;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
