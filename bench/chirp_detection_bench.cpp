// Chirp detection against a bare FFTW correlation of the same sizes in the
// same run. The floor keeps the reference's spectrum, as the detector does
// (it transforms a chirp's reference once and keeps it with the plans): per
// capture, one forward transform, the product with the kept spectrum and the
// inverse. The detector's correlation, scoring, median and exact re-scoring
// should cost at most a fifth more than that (`ratio` of the paired runs).
// Its allocations per call after the first (its plans and scratch are kept)
// should be none.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "bench/counting_allocations.hpp"
#include "core/acoustic/acoustic_chirp_detector.hpp"
#include "core/acoustic/acoustic_chirp_signal.hpp"
#include "core/signal/cross_correlator.hpp"

namespace quorvel {
namespace {

// A synthetic recording together with what is needed to search it: the chirp mixed in, the sample
// rate and a window around the chirp's true position.
struct Capture {
    AcousticChirpSpecification chirp;
    double rate;
    std::vector<float> samples;
    AcousticSearchWindow window;
};

// One second of noise at -60 dBFS with the chirp at 0.4 s.
Capture makeCapture(double rate, std::uint64_t milliseconds) {
    Capture capture{{500, 3500, milliseconds, -24}, rate, {}, {}};
    // The fixed seed repeats the same noise for a given rate and length, so separate benchmarks
    // work on identical samples.
    std::mt19937 random(7);
    // A standard deviation of 0.001 gives 20 · log10(0.001) = -60 dB.
    std::normal_distribution<float> noise(0, 0.001f);
    capture.samples.resize(static_cast<std::size_t>(rate));
    for (auto& s : capture.samples) s = noise(random);
    const auto reference = AcousticChirpSignal::samples(capture.chirp, rate);
    // The chirp starts at sample 19,200 at 48 kHz and at 76,800 at 192 kHz.
    const auto at = static_cast<std::size_t>(0.4 * rate);
    // Adds onto the noise without a bounds check, so the reference must fit in the 0.6 s left
    // after `at`; a longer chirp would write past the end.
    for (std::size_t i = 0; i < reference.size(); ++i) capture.samples[at + i] += reference[i];
    // 120 ms on either side of the true start. At 48 kHz the margin is 5,760 samples, and the
    // window becomes {13,440, 24,961}.
    const auto margin = static_cast<std::int64_t>(0.12 * rate);
    capture.window = {static_cast<std::int64_t>(at) - margin,
                      static_cast<std::int64_t>(at) + margin + 1};
    return capture;
}

// Times the detector alone and counts its allocations. The untimed call before the loop lets plans
// and scratch be built first, so neither the timing nor the counter includes that setup.
void detect(benchmark::State& state, double rate, std::uint64_t milliseconds, bool windowed) {
    const auto capture = makeCapture(rate, milliseconds);
    AcousticChirpDetector detector;
    // Left empty, the optional asks for a search without a window; `windowed` fills it with the
    // range around the chirp.
    std::optional<AcousticSearchWindow> window;
    if (windowed) window = capture.window;
    (void)detector.detect(capture.samples, capture.chirp, rate, window);
    // Read after the warm-up call, so the difference below covers the loop only.
    const auto before = allocationCount.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(detector.detect(capture.samples, capture.chirp, rate, window));
    }
    // An average over the iterations: 5 allocations in 1,000 calls show as 0.005, so even rare
    // ones remain visible.
    state.counters["allocs/call"] =
        benchmark::Counter(static_cast<double>(allocationCount.load() - before) /
                           static_cast<double>(state.iterations()));
}

// The capture's forward transform, the product with the reference's kept
// spectrum and the inverse, on plans made beforehand, at the size the
// detector transforms.
class KeptSpectrumCorrelation {
public:
    // Prepares everything that `run` reuses. `capture` is kept by reference and must outlive this
    // object, while `reference` is read only here and may be a temporary.
    KeptSpectrumCorrelation(const std::vector<float>& capture, const std::vector<float>& reference)
        : capture_(capture), size_(CrossCorrelator::transformSize(capture.size())) {
        const int length = static_cast<int>(size_);
        time_ = fftw_alloc_real(size_);
        // A real transform of N samples has N / 2 + 1 distinct bins; the rest are their conjugates
        // and are not stored.
        spectrum_ = fftw_alloc_complex(size_ / 2 + 1);
        kept_ = fftw_alloc_complex(size_ / 2 + 1);
        // `FFTW_ESTIMATE` picks a plan without timing trials. Both plans are tied to these arrays,
        // so the buffers must stay in place until the plans are destroyed.
        forward_ = fftw_plan_dft_r2c_1d(length, time_, spectrum_, FFTW_ESTIMATE);
        inverse_ = fftw_plan_dft_c2r_1d(length, spectrum_, time_, FFTW_ESTIMATE);
        // Zero-pads the reference to the transform size. It borrows `time_` and `spectrum_`, which
        // `run` later overwrites with the capture.
        for (std::size_t i = 0; i < size_; ++i) time_[i] = i < reference.size() ? reference[i] : 0;
        fftw_execute(forward_);
        // FFTW leaves its transforms unnormalised, so forward and inverse together multiply by
        // `size_`. Folding the division into the kept spectrum spares a scaling pass on each run.
        const double scale = 1.0 / static_cast<double>(size_);
        for (std::size_t i = 0; i <= size_ / 2; ++i) {
            kept_[i][0] = spectrum_[i][0] * scale;
            // The negated imaginary part is the conjugate, which makes the later product a
            // correlation; without it the inverse would give a convolution.
            kept_[i][1] = -spectrum_[i][1] * scale;
        }
    }
    // The plans and arrays come from FFTW and must go back through its own functions.
    ~KeptSpectrumCorrelation() {
        fftw_destroy_plan(forward_);
        fftw_destroy_plan(inverse_);
        fftw_free(time_);
        fftw_free(spectrum_);
        fftw_free(kept_);
    }
    // The object owns raw FFTW handles, so a copy would free them twice.
    KeptSpectrumCorrelation(const KeptSpectrumCorrelation&) = delete;
    KeptSpectrumCorrelation& operator=(const KeptSpectrumCorrelation&) = delete;

    // Correlates the capture with the kept reference and returns the value at lag zero, giving the
    // caller a result to hold on to so the work is not optimised away. It allocates nothing
    // itself.
    double run() {
        const std::size_t n = capture_.size();
        for (std::size_t i = 0; i < n; ++i) time_[i] = capture_[i];
        // Clears the tail on each run because the previous inverse left its output there. `size_`
        // must be at least `n`, or the copy above would overrun the buffer.
        for (std::size_t i = n; i < size_; ++i) time_[i] = 0;
        fftw_execute(forward_);
        for (std::size_t i = 0; i <= size_ / 2; ++i) {
            // Complex product, worked out in locals because both parts need the old values. For a
            // capture bin 1 + 2i and a kept bin 3 - 4i: re = 3 + 8 = 11, im = -4 + 6 = 2.
            const double re = spectrum_[i][0] * kept_[i][0] - spectrum_[i][1] * kept_[i][1];
            const double im = spectrum_[i][0] * kept_[i][1] + spectrum_[i][1] * kept_[i][0];
            spectrum_[i][0] = re;
            spectrum_[i][1] = im;
        }
        // This inverse transform may destroy its input, which is harmless for `spectrum_`,
        // refilled on each run, but is a reason to keep the reference in a separate array.
        fftw_execute(inverse_);
        return time_[0];
    }

private:
    const std::vector<float>& capture_;
    const std::size_t size_;
    double* time_ = nullptr;
    fftw_complex* spectrum_ = nullptr;
    fftw_complex* kept_ = nullptr;
    fftw_plan forward_ = nullptr;
    fftw_plan inverse_ = nullptr;
};

// Times the floor alone. Building the plans and the reference's spectrum happens before the loop
// and is not measured.
void bareConvolution(benchmark::State& state, double rate, std::uint64_t milliseconds) {
    const auto capture = makeCapture(rate, milliseconds);
    KeptSpectrumCorrelation floor(capture.samples,
                                  AcousticChirpSignal::samples(capture.chirp, rate));
    for (auto _ : state) benchmark::DoNotOptimize(floor.run());
}

// The detector and the floor in turns, so that both see the same machine:
// the ratio of their medians.
void detectAgainstFloor(benchmark::State& state, double rate, std::uint64_t milliseconds,
                        bool windowed) {
    const auto capture = makeCapture(rate, milliseconds);
    const auto reference = AcousticChirpSignal::samples(capture.chirp, rate);
    KeptSpectrumCorrelation floor(capture.samples, reference);
    AcousticChirpDetector detector;
    std::optional<AcousticSearchWindow> window;
    if (windowed) window = capture.window;
    (void)detector.detect(capture.samples, capture.chirp, rate, window);
    std::vector<double> detecting;
    std::vector<double> flooring;
    using Clock = std::chrono::steady_clock;
    // Each iteration runs both sides back to back and shares the `middle` timestamp, so no gap
    // goes unmeasured between them.
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(detector.detect(capture.samples, capture.chirp, rate, window));
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(floor.run());
        const auto end = Clock::now();
        detecting.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
        flooring.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
        // Reports only the detector's part as the iteration's time, in seconds; the floor's share
        // reaches the results through the counters.
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    // Takes its values by copy because `nth_element` reorders them. For an even count it returns
    // the upper middle value: {1, 2, 3, 4} gives 3.
    auto median = [](std::vector<double> values) {
        if (values.empty()) return 0.0;
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    const double detected = median(detecting);
    const double floored = median(flooring);
    state.counters["detect_p50_us"] = detected;
    state.counters["floor_p50_us"] = floored;
    // A detector median of 600 µs against a floor of 500 µs gives 1.2, the most the target allows.
    // The guard avoids dividing by zero when there is no floor time.
    state.counters["ratio"] = floored > 0 ? detected / floored : 0;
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

// The paired runs use the same rates, chirp lengths and search modes as the separate detector runs
// above, so their figures can be set side by side.
void BM_DetectAgainstFloor48kHzAllLags(benchmark::State& state) {
    detectAgainstFloor(state, 48000, 180, false);
}
void BM_DetectAgainstFloor48kHzWindow(benchmark::State& state) {
    detectAgainstFloor(state, 48000, 180, true);
}
void BM_DetectAgainstFloor192kHzAllLags(benchmark::State& state) {
    detectAgainstFloor(state, 192000, 200, false);
}
void BM_DetectAgainstFloor192kHzWindow(benchmark::State& state) {
    detectAgainstFloor(state, 192000, 200, true);
}

BENCHMARK(BM_Detect48kHzAllLags)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Detect48kHzWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareConvolution48kHz)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Detect192kHzAllLags)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Detect192kHzWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareConvolution192kHz)->Unit(benchmark::kMicrosecond);
// `UseManualTime` makes the library use the value from `SetIterationTime`; without it the reported
// time would include the floor's run as well.
BENCHMARK(BM_DetectAgainstFloor48kHzAllLags)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectAgainstFloor48kHzWindow)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectAgainstFloor192kHzAllLags)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectAgainstFloor192kHzWindow)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel
