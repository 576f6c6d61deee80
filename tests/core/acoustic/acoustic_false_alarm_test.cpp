// Noise alone must never come out of reliableDetection as a chirp: a random
// distance instead of "not found". 500 seeds of white and of in-band noise,
// for short, middle and long chirps, at 8 and 48 kHz, each searched over the
// flow's ±120 ms window.

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>

#include "core/acoustic/acoustic_chirp_detector.hpp"
#include "core/acoustic/acoustic_detection_window_policy.hpp"
#include "tests/core/acoustic/chirp_test_signals.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr int kSeeds = 500;
// Just long enough for the longest case: the window below ends at 200 + 120 = 320 ms, and a 180 ms
// chirp starting there ends at 500 ms.
constexpr double kCaptureSeconds = 0.5;

enum class Noise { white, inBand };

// Gaussian noise whose spectrum fills the chirp's band only, at unit RMS:
// the noise that scores highest against a chirp.
class InBandNoise {
public:
    // The members are initialized in the order they are declared, so both arrays exist before the
    // plan that refers to them. Rounding up the lower bin and down the upper one keeps the noise
    // inside the band: with 4000 samples at 8000 Hz a bin is 2 Hz wide, so 500 to 3500 Hz is bins
    // 250 to 1750.
    InBandNoise(std::size_t n, double rate, double low, double high)
        : n_(n),
          time_(fftw_alloc_real(n)),
          spectrum_(fftw_alloc_complex(n / 2 + 1)),
          plan_(fftw_plan_dft_c2r_1d(static_cast<int>(n), spectrum_, time_, FFTW_ESTIMATE)),
          first_(static_cast<std::size_t>(std::ceil(low * static_cast<double>(n) / rate))),
          last_(static_cast<std::size_t>(std::floor(high * static_cast<double>(n) / rate))) {}
    ~InBandNoise() {
        // The plan refers to both arrays, so it goes first.
        fftw_destroy_plan(plan_);
        fftw_free(spectrum_);
        fftw_free(time_);
    }
    // The object owns the plan and the arrays through raw pointers; a copy would free them twice.
    InBandNoise(const InBandNoise&) = delete;
    InBandNoise& operator=(const InBandNoise&) = delete;

    // Fills the spectrum with random values and transforms it back to time. The same seed gives
    // the same noise, and one object serves many draws.
    std::vector<float> draw(std::uint64_t seed) {
        test::NoiseSource source(seed);
        // Every bin is written anew for each draw, zeros included, because FFTW's complex-to-real
        // transform may overwrite its input.
        for (std::size_t i = 0; i <= n_ / 2; ++i) {
            const bool inBand = i >= first_ && i <= last_;
            spectrum_[i][0] = inBand ? source.normal() : 0;
            spectrum_[i][1] = inBand ? source.normal() : 0;
        }
        fftw_execute(plan_);
        double energy = 0;
        for (std::size_t i = 0; i < n_; ++i) energy += time_[i] * time_[i];
        // Scales to an RMS of 0.05, the level also passed to whiteNoise. Measuring the energy
        // takes care of FFTW's unnormalized inverse as well.
        const double scale = 0.05 / std::sqrt(energy / static_cast<double>(n_));
        std::vector<float> out(n_);
        for (std::size_t i = 0; i < n_; ++i) out[i] = static_cast<float>(time_[i] * scale);
        return out;
    }

private:
    std::size_t n_;
    double* time_;
    fftw_complex* spectrum_;
    fftw_plan plan_;
    std::size_t first_;
    std::size_t last_;
};

struct Sweep {
    Noise noise;
    double rate;
};

class AcousticFalseAlarms : public ::testing::TestWithParam<Sweep> {};

TEST_P(AcousticFalseAlarms, NoiseAloneIsNeverAReliableChirp) {
    const auto [noise, rate] = GetParam();
    const auto n = static_cast<std::size_t>(rate * kCaptureSeconds);
    AcousticChirpDetector detector;
    InBandNoise inBand(n, rate, 500, 3500);
    for (std::uint64_t milliseconds : {20u, 50u, 180u}) {
        const AcousticChirpSpecification chirp{500, 3500, milliseconds, -24};
        // The other's chirp expected in the middle of the capture, ±120 ms.
        const auto window = AcousticDetectionWindowPolicy::searchWindow(
            AcousticCalibrationRole::initiator, static_cast<std::int64_t>(n), 0, 200, 400,
            milliseconds, rate, 0);
        const double floor = AcousticChirpDetector::noiseFloorCorrelation(chirp, rate);
        int passedWithoutFloor = 0;
        double highest = 0;
        for (int seed = 0; seed < kSeeds; ++seed) {
            // Seeds run from 1 to 500 and repeat for each chirp length, so the lengths are
            // compared on the same noise.
            const auto capture =
                noise == Noise::white ? test::whiteNoise(n, 0.05, seed + 1) : inBand.draw(seed + 1);
            const auto detection = detector.detect(capture, chirp, rate, window);
            highest = std::max(highest, detection.normalizedCorrelation);
            // isReliable does not apply the noise floor, so this counts what would get through
            // without it.
            if (detection.isReliable()) ++passedWithoutFloor;
            EXPECT_FALSE(detection.isReliable() && detection.normalizedCorrelation >= floor)
                << milliseconds << " ms, seed " << seed;
            // The rule above is reliableDetection's own: run it itself now and then.
            if (seed % 25 == 0) {
                EXPECT_THROW((void)detector.reliableDetection(capture, chirp, rate, window),
                             AcousticCalibrationError)
                    << milliseconds << " ms, seed " << seed;
            }
        }
        std::cout << "    " << milliseconds << " ms: highest correlation " << highest
                  << " against the floor " << floor << "; " << passedWithoutFloor << " of "
                  << kSeeds << " passed the fixed rules alone\n";
        // Also puts the figures into the test report, under a name such as 180ms.
        RecordProperty(std::to_string(milliseconds) + "ms",
                       "highest " + std::to_string(highest) + " against " + std::to_string(floor) +
                           "; " + std::to_string(passedWithoutFloor) +
                           " passed the fixed rules alone");
        // Stricter than the check for each seed: no correlation may reach the floor, even where
        // the fixed rules would have rejected the detection.
        EXPECT_LT(highest, floor) << milliseconds << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(NoiseKindsAndRates, AcousticFalseAlarms,
                         ::testing::Values(Sweep{Noise::white, 8000}, Sweep{Noise::white, 48000},
                                           Sweep{Noise::inBand, 8000}, Sweep{Noise::inBand, 48000}),
                         [](const auto& info) {
                             // Gives names such as white8kHz. GoogleTest needs them to be unique,
                             // and the rate is cut to whole kHz, so 48000 and 48500 with the same
                             // noise would clash.
                             return std::string(info.param.noise == Noise::white ? "white"
                                                                                 : "inBand") +
                                    std::to_string(static_cast<int>(info.param.rate / 1000)) +
                                    "kHz";
                         });

// The fixed rules alone let in-band noise through: the reason for the floor.
TEST(AcousticFalseAlarmsWithoutTheFloor, InBandNoisePassesTheFixedRulesSometimes) {
    // The same case as the 180 ms, 8 kHz in-band sweep above, with the first 200 of its seeds.
    const double rate = 8000;
    const auto n = static_cast<std::size_t>(rate * kCaptureSeconds);
    AcousticChirpDetector detector;
    InBandNoise inBand(n, rate, 500, 3500);
    const AcousticChirpSpecification chirp{500, 3500, 180, -24};
    const auto window = AcousticDetectionWindowPolicy::searchWindow(
        AcousticCalibrationRole::initiator, static_cast<std::int64_t>(n), 0, 200, 400, 180, rate,
        0);
    int passed = 0;
    for (int seed = 0; seed < 200; ++seed) {
        if (detector.detect(inBand.draw(seed + 1), chirp, rate, window).isReliable()) ++passed;
    }
    // At least 6 of the 200 must pass. Stricter fixed rules could bring the count below that, and
    // the floor would then need a new justification.
    EXPECT_GT(passed, 5);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
