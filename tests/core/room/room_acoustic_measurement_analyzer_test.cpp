/*
 * Tests the analysis that turns a recorded chirp into a level deviation per frequency band.
 * Recordings are synthesised: a chirp is scaled band by band, delayed and laid over seeded noise,
 * so the expected gains and delay are known in advance. The analyzer takes the capture by
 * reference and has to empty it whether it returns a report or throws. Further tests cover
 * sections hidden in noise, the limits of the band calculation, noise without a chirp, and invalid
 * input.
 */
#include "core/room/room_acoustic_measurement_analyzer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <vector>

#include "core/acoustic/acoustic_chirp_signal.hpp"
#include "core/room/room_acoustic_measurement_analysis_error.hpp"
#include "core/room/room_acoustic_measurement_protocol_error.hpp"
#include "tests/core/room/room_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Band = MaterialFrequencyBand;
using Case = RoomAcousticMeasurementAnalysisErrorCase;
using Error = RoomAcousticMeasurementAnalysisError;

constexpr double kRate = 48000;
constexpr std::int64_t kEmission = 24000;    // 0.5 s into the capture
constexpr std::int64_t kDelaySamples = 480;  // 10 ms

// Converts decibels to an amplitude factor, hence the division by 20: -20 dB gives 0.1 and -30 dB
// about 0.032.
double gainFactor(double dB) {
    return std::pow(10.0, dB / 20);
}

// A recording of `chirp` arriving `kDelaySamples` after the emission, each
// sample scaled by the gain of the band its instantaneous frequency lies in,
// over seeded noise at -140 dBFS (the sweep's Hann-faded ends stay above it).
std::vector<float> roomCapture(const AcousticChirpSpecification& chirp,
                               const std::map<Band, double>& gainsDB, std::size_t length,
                               unsigned seed = 7, double noiseRms = 1e-7) {
    // The length has to hold the emission offset, the delay and the whole chirp, because the write
    // below is not bounds-checked. A 200 ms chirp at 48 kHz needs 24000 + 480 + 9600 = 34080
    // samples.
    std::vector<float> capture(length);
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0, noiseRms);
    for (auto& sample : capture) sample = static_cast<float>(noise(generator));
    const auto played = AcousticChirpSignal::samples(chirp, kRate);
    const double n = static_cast<double>(played.size());
    for (std::size_t i = 0; i < played.size(); ++i) {
        // The sweep is linear, so frequency grows evenly with the sample index, and i + 0.5 takes
        // the middle of each sample. For a falling sweep the difference is negative and the same
        // formula holds.
        const double frequency = chirp.startFrequencyHz +
                                 (chirp.endFrequencyHz - chirp.startFrequencyHz) * (i + 0.5) / n;
        double dB = 0;
        for (auto band : allCases<Band>()) {
            // The upper edge is excluded, so a frequency on the border of two adjoining bands
            // belongs to the higher one alone.
            if (frequency >= lowerFrequencyHz(band) && frequency < upperFrequencyHz(band)) {
                auto found = gainsDB.find(band);
                // A band missing from the map keeps 0 dB and is played unchanged.
                if (found != gainsDB.end()) dB = found->second;
            }
        }
        capture[static_cast<std::size_t>(kEmission + kDelaySamples) + i] +=
            static_cast<float>(played[i] * gainFactor(dB));
    }
    return capture;
}

const AcousticBandResponseMeasurement& bandOf(const RoomAcousticMeasurementReport& report,
                                              Band band) {
    // Relies on the report listing its bands in the order of the enum values.
    return report.bandMeasurements.at(static_cast<std::size_t>(band));
}

TEST(RoomAcousticMeasurementAnalyzer, RecoversPerBandGainsOfARisingAndAFallingSweep) {
    // Median of the estimated bands (0, +4, -3, +1) is +0.5 dB.
    const std::map<Band, double> gains{
        {Band::lowMid, 0}, {Band::mid, 4}, {Band::highMid, -3}, {Band::high, 1}};
    // Each applied gain minus the median of 0.5: for example 4 - 0.5 = 3.5 and -3 - 0.5 = -3.5.
    // The analyzer reports deviations from the median, not absolute gains.
    const std::map<Band, double> expected{
        {Band::lowMid, -0.5}, {Band::mid, 3.5}, {Band::highMid, -3.5}, {Band::high, 0.5}};
    for (bool falling : {false, true}) {
        auto request = test::validRoomRequest();
        // Swapping the two ends turns the sweep around while it covers the same frequencies, so
        // the same deviations are expected.
        if (falling) std::swap(request.signal.startFrequencyHz, request.signal.endFrequencyHz);
        auto capture = roomCapture(request.signal, gains, 4 * 48000);
        RoomAcousticMeasurementAnalyzer analyzer;
        const auto report = analyzer.analyze(capture, kRate, kEmission, request);
        EXPECT_TRUE(capture.empty());
        // Zero capacity means that the buffer itself was given up. Calling clear() alone would
        // empty the vector but keep its memory.
        EXPECT_EQ(capture.capacity(), 0u);

        EXPECT_DOUBLE_EQ(report.directPathDelayMilliseconds, 10.0) << falling;
        for (const auto& [band, deviation] : expected) {
            EXPECT_NEAR(bandOf(report, band).measuredDeviationDB, deviation, 0.1)
                << caseName(band) << (falling ? " falling" : " rising");
            EXPECT_TRUE(bandOf(report, band).directPathResolved);
        }
        // The sweep does not reach these two bands. They are still listed, with neutral values and
        // confidence 0, so that indexing by band keeps working.
        for (auto band : {Band::subBass, Band::bass}) {
            const auto& measurement = bandOf(report, band);
            EXPECT_EQ(measurement.measuredDeviationDB, 0);
            EXPECT_EQ(measurement.bandwidthOctaves, 1.0);
            EXPECT_EQ(measurement.confidence, 0);
            EXPECT_FALSE(measurement.directPathResolved);
        }
        // The chirp covers part of lowMid and high: their confidence scales
        // with the share of the band swept.
        const double full = bandOf(report, Band::mid).confidence;
        // Stops the test before the divisions below if the reference confidence is 0.
        ASSERT_GT(full, 0);
        EXPECT_NEAR(bandOf(report, Band::lowMid).confidence / full, 0.448, 0.001);
        EXPECT_NEAR(bandOf(report, Band::high).confidence / full, 0.707, 0.001);
        // The sweep enters lowMid at 300 Hz and leaves it at 500 Hz, so the bandwidth is log2(500
        // / 300), about 0.74 octaves.
        EXPECT_DOUBLE_EQ(bandOf(report, Band::lowMid).bandwidthOctaves, std::log2(500.0 / 300));
        EXPECT_DOUBLE_EQ(bandOf(report, Band::high).bandwidthOctaves, 1.0);
        // Confidence averages the four bands above 0.
        double sum = 0;
        // The two unswept bands are left out. Dividing by all six would lower the average although
        // nothing was measured there.
        for (auto band : {Band::lowMid, Band::mid, Band::highMid, Band::high}) {
            sum += bandOf(report, band).confidence;
        }
        EXPECT_NEAR(report.confidence, sum / 4, 1e-12);
        EXPECT_TRUE(report.rawAudioWasDiscarded);
        EXPECT_TRUE(report.requiresUserReview);
        EXPECT_FALSE(report.automaticCorrectionApplicationAllowed);
        EXPECT_NO_THROW(report.validate(request));
        EXPECT_LT(report.relativeLevelDBFS, -24);
        EXPECT_GT(report.relativeLevelDBFS, -40);
    }
}

// At 30 dB from the chirp's RMS to the noise, the first 3.4 ms of the
// Hann-faded sweep (its lowMid section) lie some 20 dB below the noise.
// Measured as it stands, that section reads as a 20 dB peak and drags the
// median up by 2 dB; the noise heard before the emission tells it apart.
TEST(RoomAcousticMeasurementAnalyzer, ASectionBelowTheNoiseIsNotMeasured) {
    const std::map<Band, double> gains{{Band::mid, 4}, {Band::highMid, -3}};
    const auto request = test::validRoomRequest();
    // The mean square of a sine is 1/2 and that of a Hann window is 3/8. Their product is 3/16, so
    // the RMS is the peak times sqrt(3/16), about 0.43.
    const double chirpRms = gainFactor(request.signal.targetPeakDBFS) * std::sqrt(3.0 / 16);
    const double noiseRms = chirpRms * gainFactor(-30);
    for (unsigned seed : {1u, 2u, 3u}) {
        auto capture = roomCapture(request.signal, gains, 4 * 48000, seed, noiseRms);
        RoomAcousticMeasurementAnalyzer analyzer;
        const auto report = analyzer.analyze(capture, kRate, kEmission, request);
        EXPECT_TRUE(capture.empty());
        EXPECT_FALSE(bandOf(report, Band::lowMid).directPathResolved) << seed;
        EXPECT_EQ(bandOf(report, Band::lowMid).confidence, 0) << seed;
        // With lowMid excluded, the median of 4, -3 and 0 is 0, so the deviations equal the
        // applied gains. Had lowMid been counted with a false peak, the median would move and all
        // three would be off.
        for (const auto& [band, deviation] :
             std::map<Band, double>{{Band::mid, 4}, {Band::highMid, -3}, {Band::high, 0}}) {
            EXPECT_NEAR(bandOf(report, band).measuredDeviationDB, deviation, 0.3)
                << caseName(band) << " seed " << seed;
            EXPECT_TRUE(bandOf(report, band).directPathResolved);
        }
    }
    // Without a chirp's length of recording before the emission, the noise
    // is not known and every section is measured as it stands.
    auto capture = roomCapture(request.signal, gains, 4 * 48000, 1, noiseRms);
    // Removes 23900 samples from the front, which leaves 100 before the emission. The emission
    // index passed below therefore becomes 100.
    capture.erase(capture.begin(), capture.begin() + (kEmission - 100));
    RoomAcousticMeasurementAnalyzer analyzer;
    const auto report = analyzer.analyze(capture, kRate, 100, request);
    EXPECT_TRUE(bandOf(report, Band::lowMid).directPathResolved);
    // The same section that was refused above now reads as a strong peak, because there is no
    // noise level to compare it with.
    EXPECT_GT(bandOf(report, Band::lowMid).measuredDeviationDB, 10);
}

TEST(RoomAcousticMeasurementAnalyzer, BandRuleClampsAndCentresOnTheMedian) {
    const AcousticChirpSpecification chirp{300, 12000, 200, -24};
    const auto played = AcousticChirpSignal::samples(chirp, kRate);
    // A uniform loss leaves every deviation at 0.
    std::vector<float> quiet(played.size() * 2);
    // A factor of 0.25 lowers all bands by about 12 dB. The median falls by the same amount, so
    // the deviations stay at 0.
    for (std::size_t i = 0; i < played.size(); ++i) quiet[i] = played[i] * 0.25f;
    // The last argument, 0.8, comes back in each band as an early reflection ratio of 1 - 0.8 =
    // 0.2.
    for (const auto& m : RoomAcousticMeasurementAnalyzer::bandMeasurements(quiet, played, 0, 300,
                                                                           12000, 0.9, 30, 0.8)) {
        EXPECT_NEAR(m.measuredDeviationDB, 0, 1e-6) << caseName(m.band);
        EXPECT_NEAR(m.earlyReflectionRatio, 0.2, 1e-12);
    }
    // A band 55 dB below the rest is reported at the -40 dB limit.
    auto capture = roomCapture(chirp, {{Band::highMid, -55}}, played.size() * 4, 1, 0);
    const auto start = static_cast<std::int64_t>(kEmission + kDelaySamples);
    // The span only views the capture, which has to stay alive and unchanged until the bands are
    // computed.
    const std::span<const float> recorded(capture);
    // The view starts 10 samples before the chirp arrives and 10 is passed as the chirp's
    // position, so a non-zero offset is exercised too.
    const auto bands = RoomAcousticMeasurementAnalyzer::bandMeasurements(
        recorded.subspan(static_cast<std::size_t>(start - 10)), played, 10, 300, 12000, 0.5, 24, 1);
    EXPECT_EQ(bands[static_cast<std::size_t>(Band::highMid)].measuredDeviationDB, -40);
    // Correlation 0.08 or SNR 0 leaves no confidence anywhere.
    for (const auto& m : RoomAcousticMeasurementAnalyzer::bandMeasurements(quiet, played, 0, 300,
                                                                           12000, 0.08, 30, 1)) {
        EXPECT_EQ(m.confidence, 0);
    }
}

TEST(RoomAcousticMeasurementAnalyzer, NoiseAloneIsNeverAReport) {
    // Noise shaped to the chirp's band scores highest against it. Against a
    // short, narrow sweep it clears the fixed thresholds (correlation 0.08,
    // 8 dB, multipath 0.15) often; only the sweep's noise floor refuses it.
    struct Sweep {
        AcousticChirpSpecification chirp;
        // At 48 kHz, 12 kHz gives 1 - exp(-π/2) = 0.79, 2.3 kHz gives 0.26 and 300 Hz gives 0.039.
        double lowPass;  // one-pole coefficients: 1 - exp(-2π f ÷ rate)
        double highPass;
    };
    const Sweep sweeps[] = {
        {{300, 12000, 200, -24}, 0.79, 0.039},  // the run's sweep, noise 300 Hz...12 kHz
        {{300, 2300, 50, -24}, 0.26, 0.039},    // a narrow one, noise 300 Hz...2.3 kHz
    };
    RoomAcousticMeasurementAnalyzer analyzer;
    int found = 0;
    for (unsigned seed = 0; seed < 500; ++seed) {
        // Even seeds take the wide sweep and odd seeds the narrow one, 250 runs each.
        const auto& sweep = sweeps[seed % 2];
        auto request = test::validRoomRequest();
        request.signal = sweep.chirp;
        std::mt19937 generator(seed);
        std::normal_distribution<double> noise(0, 0.05);
        std::vector<float> capture(48000);
        // The filter state starts at zero for each seed, so a run does not depend on the one
        // before it.
        double low = 0, floor = 0;
        for (auto& sample : capture) {
            // The first filter removes what lies above the sweep, the second follows what lies
            // below it, and their difference is noise confined to the sweep's band.
            low += sweep.lowPass * (noise(generator) - low);
            floor += sweep.highPass * (low - floor);
            sample = static_cast<float>(low - floor);
        }
        try {
            // Only 1000 samples precede the emission, fewer than either chirp's 9600 or 2400, so
            // there is not enough earlier recording to measure the noise from.
            analyzer.analyze(capture, kRate, 1000, request);
            // Reached only when analyze() returned a report, so each count is a false detection.
            ++found;
        } catch (const Error& error) {
            EXPECT_EQ(error.errorCase(), Case::signalNotFound) << seed;
        }
        // Placed after the try block so that it holds for both outcomes.
        EXPECT_TRUE(capture.empty()) << seed;
    }
    EXPECT_EQ(found, 0);
}

TEST(RoomAcousticMeasurementAnalyzer, EveryFailureLeavesTheCaptureWiped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto request = test::validRoomRequest();
    // A valid recording with all bands at 0 dB. It stays const and is copied for each row, because
    // analyze() empties what it is given.
    const auto good = roomCapture(request.signal, {}, 48000);
    struct Row {
        const char* what;
        // An edit receives the four arguments of analyze() by reference and can break one of them,
        // or change two that have to fit together.
        std::function<void(std::vector<float>&, double&, std::int64_t&,
                           RoomAcousticMeasurementRequest&)>
            edit;
        Case expected;
    };
    const Row rows[] = {
        {"NaN sample", [](auto& c, auto&, auto&, auto&) { c[30000] = NAN; }, Case::invalidCapture},
        {"infinite sample", [](auto& c, auto&, auto&, auto&) { c.back() = INFINITY; },
         Case::invalidCapture},
        {"rate 7999.9", [](auto&, auto& r, auto&, auto&) { r = 7999.9; }, Case::invalidCapture},
        {"rate infinite", [=](auto&, auto& r, auto&, auto&) { r = inf; }, Case::invalidCapture},
        {"rate NaN", [=](auto&, auto& r, auto&, auto&) { r = nan; }, Case::invalidCapture},
        {"rate 8000, chirp above half", [](auto&, auto& r, auto&, auto&) { r = 8000; },
         Case::invalidCapture},
        {"emission before the capture", [](auto&, auto&, auto& e, auto&) { e = -1; },
         Case::invalidCapture},
        {"emission past the end",
         [](auto& c, auto&, auto& e, auto&) { e = static_cast<std::int64_t>(c.size()); },
         Case::invalidCapture},
        {"emission at the last sample",
         [](auto& c, auto&, auto& e, auto&) { e = static_cast<std::int64_t>(c.size()) - 1; },
         Case::invalidEmissionTime},
        {"shorter than two chirps",
         [](auto& c, auto&, auto& e, auto&) {
             // One sample less than two 9600-sample chirps. The emission moves to 0 because the
             // usual 24000 would lie past the shortened end and be refused for that reason
             // instead.
             c.resize(2 * 9600 - 1);
             e = 0;
         },
         Case::invalidCapture},
        {"silence", [](auto& c, auto&, auto&, auto&) { std::fill(c.begin(), c.end(), 0.f); },
         Case::signalNotFound},
    };
    // One analyzer serves all rows, so a failure must not affect the analysis that follows it.
    RoomAcousticMeasurementAnalyzer analyzer;
    // An emission index outside the capture is invalidCapture, whereas the last sample is a valid
    // index with no room for a chirp after it and gives invalidEmissionTime. At 8000 Hz only
    // frequencies up to 4000 Hz can be represented, which the chirp exceeds.
    for (const auto& row : rows) {
        auto capture = good;
        double rate = kRate;
        std::int64_t emission = kEmission;
        auto edited = request;
        row.edit(capture, rate, emission, edited);
        EXPECT_ROOM_CASE(analyzer.analyze(capture, rate, emission, edited), Error, row.expected)
            << row.what;
        EXPECT_TRUE(capture.empty()) << row.what;
        EXPECT_EQ(capture.capacity(), 0u) << row.what;
    }
    // The request's own fault passes through unchanged, and still wipes.
    auto capture = good;
    auto broken = request;
    broken.protocolVersion = 2;
    // The error type differs from the rows above: the protocol error has to reach the caller
    // without being turned into an analysis error.
    EXPECT_ROOM_CASE(analyzer.analyze(capture, kRate, kEmission, broken),
                     RoomAcousticMeasurementProtocolError,
                     RoomAcousticMeasurementProtocolErrorCase::unsupportedVersion);
    EXPECT_TRUE(capture.empty());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
