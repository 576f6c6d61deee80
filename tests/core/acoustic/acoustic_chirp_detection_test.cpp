/*
 * Checks the chain that listens for a known chirp: the generated reference, the correlation search
 * over a capture, and the policy that decides which start positions to search. Captures are
 * synthetic, with chirps placed at known samples, so the right index is known beforehand. detect
 * returns a result even for silence, while reliableDetection throws when the match is not good
 * enough. Search windows are half-open ranges of start positions, and the last test feeds the
 * policy's window into the detector.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/acoustic/acoustic_chirp_detector.hpp"
#include "core/acoustic/acoustic_chirp_signal.hpp"
#include "core/acoustic/acoustic_detection_window_policy.hpp"
#include "tests/core/acoustic/acoustic_error_expectations.hpp"
#include "tests/core/acoustic/chirp_test_signals.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::acoustic;
using test::kPassed;
using test::thrownCase;
using Case = AcousticCalibrationErrorCase;
using Role = AcousticCalibrationRole;

// 1000 to 4000 Hz in 50 ms, peaking at -18 dB. At 48000 Hz that is 2400 samples, the length behind
// many of the positions and limits below.
const AcousticChirpSpecification kChirp{1000, 4000, 50, -18};

TEST(AcousticChirpSignal, SweepsAWindowedChirpAtItsPeak) {
    const auto samples = AcousticChirpSignal::samples(kChirp, 48000);
    ASSERT_EQ(samples.size(), 2400u);
    // The window brings both ends to exactly 0, so the chirp starts and stops without a step.
    EXPECT_EQ(samples.front(), 0.0f);
    EXPECT_EQ(samples.back(), 0.0f);
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    // -18 dB is an amplitude of 10^(-18/20) = 0.1259. The largest sample may fall a little short
    // of it, as no sample has to land on a crest, but it must not exceed it.
    EXPECT_LE(peak, std::pow(10.0, -18.0 / 20));
    EXPECT_GT(peak, 0.12f);
    // 44100 Hz × 25 ms = 1102.5: halves round away from zero.
    EXPECT_EQ(AcousticChirpSignal::samples({1000, 4000, 25, -18}, 44100).size(), 1103u);
    // Half of 7000 Hz is 3500 Hz, below the chirp's upper 4000 Hz, so this rate cannot carry the
    // sweep.
    EXPECT_EQ(thrownCase([] { (void)AcousticChirpSignal::samples(kChirp, 7000); }),
              acoustic(Case::invalidSignal));
}

// A capture of low noise with the chirp at `start` (fractional allowed).
std::vector<float> captureWith(double start, std::size_t n = 20000, double gain = 1,
                               double noise = 1e-4) {
    // The seed is fixed at 7, so a failing capture can be built again exactly.
    auto capture = test::whiteNoise(n, noise, 7);
    test::addChirp(capture, kChirp, 48000, start, gain);
    return capture;
}

TEST(AcousticChirpDetector, FindsExactFractionalAndInvertedCopies) {
    AcousticChirpDetector detector;
    struct Row {
        const char* what;
        double start;
        double gain;
        std::int64_t expected;
    };
    // The expected index is the nearest whole sample: 5000.3 gives 5000 and 5000.7 gives 5001. A
    // gain of -1 must be found like +1, so the sign of the correlation may not matter. At gain
    // 0.01 the chirp peaks at 0.00126, about 13 times the noise level of 1e-4.
    const Row rows[] = {
        {"exactly at 5000", 5000, 1, 5000},      {"at 5000.3", 5000.3, 1, 5000},
        {"at 5000.7", 5000.7, 1, 5001},          {"inverted at 7000", 7000, -1, 7000},
        {"quiet, at 12000", 12000, 0.01, 12000},
    };
    for (const auto& row : rows) {
        const auto capture = captureWith(row.start, 20000, row.gain);
        const auto detection = detector.reliableDetection(capture, kChirp, 48000);
        EXPECT_EQ(detection.arrivalSampleIndex, row.expected) << row.what;
        EXPECT_GT(detection.normalizedCorrelation, 0.95) << row.what;
        EXPECT_GT(detection.signalToNoiseRatioDB, 20) << row.what;
        EXPECT_GT(detection.multipathQuality, 0.5) << row.what;
    }
}

TEST(AcousticChirpDetector, WindowsClampAndEmptyRangesFail) {
    AcousticChirpDetector detector;
    // A 2400-sample chirp fits into 20000 samples at starts 0 to 17600, so 17600 is the last lag
    // the windows below are clamped to.
    auto capture = captureWith(150);
    test::addChirp(capture, kChirp, 48000, 9000, 2);
    // -50 ..< 200 searches 0 ..< 200: the copy at 150, not the louder one.
    EXPECT_EQ(
        detector.detect(capture, kChirp, 48000, AcousticSearchWindow{-50, 200}).arrivalSampleIndex,
        150);
    // An upper bound past the last lag is the last lag.
    EXPECT_EQ(detector.detect(capture, kChirp, 48000, AcousticSearchWindow{8000, 1 << 30})
                  .arrivalSampleIndex,
              9000);
    // The upper bound is exclusive, so 10 ..< 10 holds no start position and counts as not found.
    EXPECT_EQ(thrownCase([&] {
                  (void)detector.detect(capture, kChirp, 48000, AcousticSearchWindow{10, 10});
              }),
              acoustic(Case::signalNotFound));
    // 30000 lies past the last lag, 17600, so clamping leaves nothing to search.
    EXPECT_EQ(thrownCase([&] {
                  (void)detector.detect(capture, kChirp, 48000, AcousticSearchWindow{30000, 40000});
              }),
              acoustic(Case::signalNotFound));
    // One sample short of two chirp lengths, 2 × 2400 = 4800. A whole chirp would fit, yet the
    // capture is refused.
    const std::vector<float> short_(4799, 0.01f);
    EXPECT_EQ(thrownCase([&] { (void)detector.detect(short_, kChirp, 48000); }),
              acoustic(Case::signalNotFound));
}

TEST(AcousticChirpDetector, SilenceAndNonFiniteCapturesAreNotFound) {
    AcousticChirpDetector detector;
    const std::vector<float> silent(10000, 0.0f);
    // Silence has no energy to normalize by. detect answers with zeros instead of throwing, and
    // the index is 0 although the window starts at 500, so a caller must not take the index alone
    // as an arrival.
    const auto detection = detector.detect(silent, kChirp, 48000, AcousticSearchWindow{500, 900});
    EXPECT_EQ(detection.arrivalSampleIndex, 0);
    EXPECT_EQ(detection.normalizedCorrelation, 0);
    EXPECT_EQ(thrownCase([&] { (void)detector.reliableDetection(silent, kChirp, 48000); }),
              acoustic(Case::signalNotFound));
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        auto capture = captureWith(5000);
        // A single bad sample, far from the chirp at 5000, is enough to refuse the whole capture.
        capture[300] = bad;
        EXPECT_EQ(thrownCase([&] { (void)detector.detect(capture, kChirp, 48000); }),
                  acoustic(Case::signalNotFound));
    }
}

TEST(AcousticChirpDetector, IdenticalCopiesTieAndTheEarlierWins) {
    AcousticChirpDetector detector;
    const auto reference = AcousticChirpSignal::samples(kChirp, 48000);
    // Digital silence around two exact copies: their scores are equal sums
    // of equal products, whatever the transform's rounding made of them.
    for (std::size_t second : {9000u, 13001u, 17777u}) {
        std::vector<float> capture(24000, 0.0f);
        std::copy(reference.begin(), reference.end(), capture.begin() + 3000);
        std::copy(reference.begin(), reference.end(), capture.begin() + static_cast<long>(second));
        // Exact comparisons are intended here: both copies score exactly 1.0, so the result must
        // not depend on which one rounding favours. With the runner-up equal to the winner, the
        // multipath quality is exactly 0.
        const auto detection = detector.detect(capture, kChirp, 48000);
        EXPECT_EQ(detection.arrivalSampleIndex, 3000) << second;
        EXPECT_EQ(detection.normalizedCorrelation, 1.0) << second;
        EXPECT_EQ(detection.multipathQuality, 0.0) << second;
    }
    // A copy at half amplitude scores as high: the score is normalized by
    // the stretch's own energy, so a reflection looks like the match.
    auto capture = captureWith(3000, 24000, 1, 1e-5);
    test::addChirp(capture, kChirp, 48000, 12000, 0.5);
    const auto detection = detector.detect(capture, kChirp, 48000);
    EXPECT_LT(detection.multipathQuality, 0.01);
    // The correlation is high here, so it is the multipath quality near 0 that must make the
    // detection unreliable.
    EXPECT_THROW((void)detector.reliableDetection(capture, kChirp, 48000),
                 AcousticCalibrationError);
}

// The expected values agree with sqrt(18 / (bandwidth × duration)): 3000 Hz × 0.18 s = 540 gives
// 0.1826, and 3000 × 0.02 = 60 gives 0.5477, so a shorter chirp needs a higher correlation. The
// last chirp has 11700 × 0.2 = 2340, which gives 0.0877.
TEST(AcousticChirpDetector, NoiseFloorOfTheFlowsChirps) {
    EXPECT_NEAR(AcousticChirpDetector::noiseFloorCorrelation({500, 3500, 180, -24}, 48000), 0.1826,
                1e-4);
    EXPECT_NEAR(AcousticChirpDetector::noiseFloorCorrelation({500, 3500, 20, -24}, 48000), 0.5477,
                1e-4);
    // Every valid chirp's floor lies above the fixed 0.08: the widest band
    // for the longest time.
    EXPECT_GT(AcousticChirpDetector::noiseFloorCorrelation({300, 12000, 200, -24}, 192000), 0.08);
}

TEST(AcousticDetectionWindowPolicy, ThePartsAndTheFlowsWindows) {
    struct Row {
        const char* what;
        Role role;
        std::int64_t capture, own;
        // Milliseconds on the shared schedule: when this device emits, when the other one does,
        // and how long a chirp lasts.
        std::uint64_t emission, detected, chirp;
        double rate;
        std::int64_t ownCount;
        AcousticSearchWindow expected;
    };
    // The centre is own + (detected - emission) × rate / 1000, with 120 ms to either side and 1
    // added for the exclusive end. The first row has 9600 + 48000 = 57600, and ±5760 gives 51840
    // ..< 63361. For a responder the difference is negative: 72000 - 33600 = 38400. In the last
    // row the window must end before the own chirp: 4800 - 2400 = 2400 is the last start allowed,
    // hence 2401.
    const Row rows[] = {
        {"the worked initiator",
         Role::initiator,
         144000,
         9600,
         200,
         1200,
         50,
         48000,
         2400,
         {51840, 63361}},
        {"the flow's initiator",
         Role::initiator,
         134400,
         38400,
         800,
         1500,
         180,
         48000,
         8640 + 960,
         {66240, 77761}},
        {"the flow's responder",
         Role::responder,
         134400,
         72000,
         1500,
         800,
         180,
         48000,
         8640 + 960,
         {32640, 44161}},
        {"the flow's initiator at 8 kHz",
         Role::initiator,
         22400,
         6400,
         800,
         1500,
         180,
         8000,
         1440,
         {11040, 12961}},
        {"clamped to the capture's last lag",
         Role::initiator,
         60000,
         9600,
         200,
         1200,
         50,
         48000,
         2400,
         {51840, 57601}},
        {"clamped at 0, and ending before the own chirp",
         Role::responder,
         144000,
         4800,
         1000,
         950,
         50,
         48000,
         2400,
         {0, 2401}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(AcousticDetectionWindowPolicy::searchWindow(row.role, row.capture, row.own,
                                                              row.emission, row.detected, row.chirp,
                                                              row.rate, row.ownCount),
                  row.expected)
            << row.what;
    }
}

TEST(AcousticDetectionWindowPolicy, RefusesAndNeverWraps) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Row {
        const char* what;
        Role role;
        std::int64_t capture, own;
        double rate;
        std::string expected;
    };
    // With emission at 200 ms and detection at 1200 ms the device emits first, which only an
    // initiator does, so the responder row fails on its role. The rows near the 64-bit limit must
    // be refused before any sum wraps round. In the last row the window would start at 51840, but
    // a 30000-sample capture has its last lag at 27600.
    const Row rows[] = {
        {"the worked inputs for the responder", Role::responder, 144000, 9600, 48000,
         acoustic(Case::invalidRole)},
        {"a zero rate", Role::initiator, 144000, 9600, 0, acoustic(Case::invalidTiming)},
        {"a NaN rate", Role::initiator, 144000, 9600, std::nan(""), acoustic(Case::invalidTiming)},
        {"no capture", Role::initiator, 0, 9600, 48000, acoustic(Case::invalidTiming)},
        {"a negative own index", Role::initiator, 144000, -1, 48000, acoustic(Case::invalidTiming)},
        {"an own index at the top of 64 bits", Role::initiator, kMax, kMax - 10, 48000,
         acoustic(Case::invalidTiming)},
        {"a rate whose offsets do not fit", Role::initiator, kMax, 0, 1e300,
         acoustic(Case::invalidTiming)},
        {"a window past the capture", Role::initiator, 30000, 9600, 48000,
         acoustic(Case::signalNotFound)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(thrownCase([&] {
                      (void)AcousticDetectionWindowPolicy::searchWindow(
                          row.role, row.capture, row.own, 200, 1200, 50, row.rate, 2400);
                  }),
                  row.expected)
            << row.what;
    }
}

TEST(AcousticDetectionWindowPolicy, NeverCoversTheDevicesOwnChirp) {
    // Equal chirps 100 ms apart: the ±120 ms window reaches over the own
    // chirp, which is heard 180 ms plus 20 ms of latency from 38400 on.
    const std::int64_t own = 38400;
    const std::int64_t ownCount = 8640 + 960;
    const auto window = AcousticDetectionWindowPolicy::searchWindow(Role::initiator, 134400, own,
                                                                    800, 900, 180, 48000, ownCount);
    // The centre is 38400 + 4800 = 43200, so the plain window would start at 37440. It is moved up
    // to 48000, where the own chirp and its latency are over, and only 48000 ..< 48961 remains.
    EXPECT_EQ(window, (AcousticSearchWindow{own + ownCount, 43200 + 5760 + 1}));
    // No start position left may let an 8640-sample chirp overlap the stretch taken up by the own
    // one.
    for (std::int64_t k = window.lower; k < window.upper; ++k) {
        ASSERT_FALSE(k < own + ownCount && k + 8640 > own) << k;
    }
    // The responder keeps only what ends before its own chirp starts.
    const auto before = AcousticDetectionWindowPolicy::searchWindow(Role::responder, 134400, 43200,
                                                                    900, 800, 180, 48000, ownCount);
    // The centre is 38400, and the plain end would be 44161. A chirp must end by 43200, so its
    // last start is 34560 and the end is 34561.
    EXPECT_EQ(before, (AcousticSearchWindow{38400 - 5760, 43200 - 8640 + 1}));
    // Nothing left: the own chirp covers the whole window.
    EXPECT_EQ(thrownCase([&] {
                  (void)AcousticDetectionWindowPolicy::searchWindow(
                      Role::initiator, 134400, own, 800, 810, 200, 48000, 9600 + 960);
              }),
              acoustic(Case::signalNotFound));

    // The detector given that window does not take the own chirp, which
    // is far louder than the other's, for the other's.
    const AcousticChirpSpecification same{500, 3500, 180, -24};
    auto capture = test::whiteNoise(134400, 1e-4, 3);
    // The own chirp is the only one in this capture. Delayed by 960 samples, it fills 39360 ..<
    // 48000 and so ends exactly where the guarded window begins.
    test::addChirp(capture, same, 48000, static_cast<double>(own + 960), 20);
    AcousticChirpDetector detector;
    // The plain ±120 ms window includes 39360, so the search picks the own chirp; this shows that
    // the guard is needed.
    const auto unguarded =
        detector.detect(capture, same, 48000, AcousticSearchWindow{43200 - 5760, 43200 + 5761});
    EXPECT_EQ(unguarded.arrivalSampleIndex, own + 960);
    EXPECT_EQ(thrownCase([&] { (void)detector.reliableDetection(capture, same, 48000, window); }),
              acoustic(Case::signalNotFound));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
