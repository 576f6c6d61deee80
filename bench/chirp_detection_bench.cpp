// Chirp detection against a bare FFTW convolution of the same sizes in the
// same run: the detector's correlation, scoring, median and exact re-scoring
// should cost at most half again the transforms alone. Its allocations per
// call after the first (its plans and scratch are kept) should be none.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench/counting_allocations.hpp"
#include "core/acoustic/acoustic_chirp_detector.hpp"
#include "core/acoustic/acoustic_chirp_signal.hpp"
#include "core/signal/cross_correlator.hpp"

namespace quorvel {
namespace {

struct Capture {
    AcousticChirpSpecification chirp;
    double rate;
    std::vector<float> samples;
    AcousticSearchWindow window;
};

// One second of noise at -60 dBFS with the chirp at 0.4 s.
Capture makeCapture(double rate, std::uint64_t milliseconds) {
    Capture capture{{500, 3500, milliseconds, -24}, rate, {}, {}};
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0, 0.001f);
    capture.samples.resize(static_cast<std::size_t>(rate));
    for (auto& s : capture.samples) s = noise(random);
    const auto reference = AcousticChirpSignal::samples(capture.chirp, rate);
    const auto at = static_cast<std::size_t>(0.4 * rate);
    for (std::size_t i = 0; i < reference.size(); ++i) capture.samples[at + i] += reference[i];
    const auto margin = static_cast<std::int64_t>(0.12 * rate);
    capture.window = {static_cast<std::int64_t>(at) - margin,
                      static_cast<std::int64_t>(at) + margin + 1};
    return capture;
}

void detect(benchmark::State& state, double rate, std::uint64_t milliseconds, bool windowed) {
    const auto capture = makeCapture(rate, milliseconds);
    AcousticChirpDetector detector;
    std::optional<AcousticSearchWindow> window;
    if (windowed) window = capture.window;
    (void)detector.detect(capture.samples, capture.chirp, rate, window);
    const auto before = allocationCount.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(detector.detect(capture.samples, capture.chirp, rate, window));
    }
    state.counters["allocs/call"] =
        benchmark::Counter(static_cast<double>(allocationCount.load() - before) /
                           static_cast<double>(state.iterations()));
}

// Both forward transforms, the product and the inverse, on plans made
// beforehand, at the size the detector transforms.
void bareConvolution(benchmark::State& state, double rate, std::uint64_t milliseconds) {
    const auto capture = makeCapture(rate, milliseconds);
    const auto reference = AcousticChirpSignal::samples(capture.chirp, rate);
    const auto n = CrossCorrelator::transformSize(capture.samples.size());
    const int length = static_cast<int>(n);
    double* a = fftw_alloc_real(n);
    double* b = fftw_alloc_real(n);
    fftw_complex* fa = fftw_alloc_complex(n / 2 + 1);
    fftw_complex* fb = fftw_alloc_complex(n / 2 + 1);
    fftw_plan forwardA = fftw_plan_dft_r2c_1d(length, a, fa, FFTW_ESTIMATE);
    fftw_plan forwardB = fftw_plan_dft_r2c_1d(length, b, fb, FFTW_ESTIMATE);
    fftw_plan inverse = fftw_plan_dft_c2r_1d(length, fa, a, FFTW_ESTIMATE);
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i)
            a[i] = i < capture.samples.size() ? capture.samples[i] : 0;
        for (std::size_t i = 0; i < n; ++i) b[i] = i < reference.size() ? reference[i] : 0;
        fftw_execute(forwardA);
        fftw_execute(forwardB);
        for (std::size_t i = 0; i <= n / 2; ++i) {
            const double re = fa[i][0] * fb[i][0] + fa[i][1] * fb[i][1];
            const double im = fa[i][1] * fb[i][0] - fa[i][0] * fb[i][1];
            fa[i][0] = re;
            fa[i][1] = im;
        }
        fftw_execute(inverse);
        benchmark::DoNotOptimize(a[0]);
    }
    fftw_destroy_plan(forwardA);
    fftw_destroy_plan(forwardB);
    fftw_destroy_plan(inverse);
    fftw_free(a);
    fftw_free(b);
    fftw_free(fa);
    fftw_free(fb);
}

void BM_Detect48kHzAllLags(benchmark::State& state) {
    detect(state, 48000, 180, false);
}
void BM_Detect48kHzWindow(benchmark::State& state) {
    detect(state, 48000, 180, true);
}
void BM_BareConvolution48kHz(benchmark::State& state) {
    bareConvolution(state, 48000, 180);
}
void BM_Detect192kHzAllLags(benchmark::State& state) {
    detect(state, 192000, 200, false);
}
void BM_Detect192kHzWindow(benchmark::State& state) {
    detect(state, 192000, 200, true);
}
void BM_BareConvolution192kHz(benchmark::State& state) {
    bareConvolution(state, 192000, 200);
}

BENCHMARK(BM_Detect48kHzAllLags)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Detect48kHzWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareConvolution48kHz)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Detect192kHzAllLags)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Detect192kHzWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareConvolution192kHz)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel
