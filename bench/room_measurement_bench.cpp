// The measuring phone's analysis of one recorded chirp against a bare FFTW
// correlation of the same sizes in the same run: the detection, its scoring,
// the band levels and the report should cost at most half again the
// transforms alone. Its allocations per call after the first (the detector's
// plans, the reference chirp and its scratch are kept) are counted apart from
// refilling the capture, which each call wipes and releases; the two left
// are the report's own band list and route fingerprint.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/counting_allocations.hpp"
#include "core/acoustic/acoustic_chirp_signal.hpp"
#include "core/room/room_acoustic_measurement_analyzer.hpp"
#include "core/signal/cross_correlator.hpp"

namespace quorvel {
namespace {

Uuid uuid(const char* text) {
    return *Uuid::parse(text);
}

// The room run's request: a 200 ms sweep from 300 to 12,000 Hz.
RoomAcousticMeasurementRequest roomRequest(std::uint64_t captureMilliseconds) {
    return {1,
            uuid("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"),
            uuid("0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F"),
            DeviceID{uuid("11111111-2222-4333-8444-555555555555")},
            DeviceID{uuid("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")},
            Bytes(16, 0x5B),
            7,
            Bytes{0xFE, 0xED},
            ListenerOptimizationMode::sofa,
            captureMilliseconds,
            {300, 12000, 200, -24},
            true,
            true,
            false};
}

struct Capture {
    RoomAcousticMeasurementRequest request;
    double rate;
    std::vector<float> samples;
    std::int64_t emission;
};

// Noise at -60 dBFS, the emission scheduled 0.5 s in and the chirp arriving
// 8.75 ms after it.
Capture makeCapture(double rate, std::uint64_t milliseconds) {
    Capture capture{roomRequest(milliseconds), rate, {}, static_cast<std::int64_t>(0.5 * rate)};
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0, 0.001f);
    capture.samples.resize(
        static_cast<std::size_t>(rate * static_cast<double>(milliseconds) / 1000));
    for (auto& s : capture.samples) s = noise(random);
    const auto played = AcousticChirpSignal::samples(capture.request.signal, rate);
    const auto at =
        static_cast<std::size_t>(capture.emission) + static_cast<std::size_t>(0.00875 * rate);
    for (std::size_t i = 0; i < played.size(); ++i) capture.samples[at + i] += played[i];
    return capture;
}

void analyze(benchmark::State& state, double rate, std::uint64_t milliseconds) {
    const auto capture = makeCapture(rate, milliseconds);
    RoomAcousticMeasurementAnalyzer analyzer;
    std::vector<float> recording = capture.samples;
    (void)analyzer.analyze(recording, rate, capture.emission, capture.request);
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        // The call wipes and releases the recording: refilling it is the
        // caller's, outside the measured time and count.
        state.PauseTiming();
        recording = capture.samples;
        const auto before = allocationCount.load();
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            analyzer.analyze(recording, rate, capture.emission, capture.request));
        allocations += allocationCount.load() - before;
    }
    state.counters["allocs/call"] = benchmark::Counter(static_cast<double>(allocations) /
                                                       static_cast<double>(state.iterations()));
}

// Both forward transforms, the product and the inverse, on plans made
// beforehand, at the size the analyzer's detector transforms.
void bareCorrelation(benchmark::State& state, double rate, std::uint64_t milliseconds) {
    const auto capture = makeCapture(rate, milliseconds);
    const auto played = AcousticChirpSignal::samples(capture.request.signal, rate);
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
        for (std::size_t i = 0; i < n; ++i) b[i] = i < played.size() ? played[i] : 0;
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

void BM_Analyze48kHz4s(benchmark::State& state) {
    analyze(state, 48000, 4000);
}
void BM_BareCorrelation48kHz4s(benchmark::State& state) {
    bareCorrelation(state, 48000, 4000);
}
void BM_Analyze192kHz10s(benchmark::State& state) {
    analyze(state, 192000, 10000);
}
void BM_BareCorrelation192kHz10s(benchmark::State& state) {
    bareCorrelation(state, 192000, 10000);
}

BENCHMARK(BM_Analyze48kHz4s)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCorrelation48kHz4s)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Analyze192kHz10s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCorrelation192kHz10s)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
