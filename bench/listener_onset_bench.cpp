// The onset detector on a 1 s, 48 kHz recording (a clap at 0.9 s, and none,
// which scans every window) against a bare energy envelope of the same
// length in the same run: 5 ms windows, the RMS of each in double sums. The
// detector should cost at most three times the envelope. For context: the
// longest recording (3.1 s at 192 kHz) and a five-microphone position.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/listener/listener_acoustic_localizer.hpp"
#include "core/listener/listener_transient_onset_detector.hpp"

namespace quorvel {
namespace {

// The fixed seed makes equal arguments give equal samples, so the detector without a clap and the
// bare envelope work on identical noise.
std::vector<float> recording(double rate, double seconds, bool withClap) {
    std::mt19937 random(19103);
    std::normal_distribution<float> noise(0, 0.001f);
    std::vector<float> samples(static_cast<std::size_t>(rate * seconds));
    for (auto& s : samples) s = noise(random);
    if (withClap) {
        std::normal_distribution<float> burst(0, 0.2f);
        const auto at = static_cast<std::size_t>(rate * 0.9);
        const auto length = static_cast<std::size_t>(rate * 0.032);
        // The second bound cuts the burst off at the end of a recording shorter than about 0.932
        // s. At 48 kHz the burst starts at sample 43200 and lasts 1536 samples.
        for (std::size_t i = 0; i < length && at + i < samples.size(); ++i) {
            // Decays from 1 at the first burst sample to about e^-5, or 0.007, at the last, so the
            // onset is the loudest part on average.
            const double envelope = std::exp(-5.0 * static_cast<double>(i) / length);
            samples[at + i] += static_cast<float>(envelope * burst(random));
        }
    }
    return samples;
}

void detect(benchmark::State& state, double rate, double seconds, bool withClap) {
    const auto samples = recording(rate, seconds, withClap);
    for (auto _ : state) {
        // A detection error counts as a finished iteration, with the throw and catch inside the
        // measured time. Other exception types still escape.
        try {
            benchmark::DoNotOptimize(ListenerTransientOnsetDetector::detect(
                samples, rate, ListenerAcousticCue::handClap));
        } catch (const ListenerTransientDetectionError&) {
        }
    }
}

// `rate` must be at least 100, or the window rounds to zero samples and the division below fails.
void bareEnvelope(benchmark::State& state, double rate, double seconds) {
    const auto samples = recording(rate, seconds, false);
    const auto window = static_cast<std::size_t>(std::llround(rate * 0.005));
    // Integer division drops a trailing partial window, which keeps the inner loop inside
    // `samples`. At 48 kHz, one second gives 48000 / 240 = 200 levels.
    std::vector<double> levels(samples.size() / window);
    for (auto _ : state) {
        for (std::size_t w = 0; w < levels.size(); ++w) {
            double sum = 0;
            for (std::size_t i = w * window; i < (w + 1) * window; ++i) {
                const double x = samples[i];
                sum += x * x;
            }
            levels[w] = std::sqrt(sum / static_cast<double>(window));
        }
        // Nothing reads `levels` afterwards, so these two calls keep the compiler from discarding
        // the stores.
        benchmark::DoNotOptimize(levels.data());
        benchmark::ClobberMemory();
    }
}

void fiveMicrophonePosition(benchmark::State& state) {
    const ListenerLocalizationRequest request{
        Uuid::random(), Uuid::random(), ListenerAcousticCue::handClap, {-3, 3, -3, 3}, false};
    const std::vector<AcousticPoint2D> at{
        {-2.8, -2.6}, {2.7, -2.8}, {2.6, 2.9}, {-2.9, 2.5}, {0, 3.4}};
    const AcousticPoint2D listener{0.7, -0.4};
    std::vector<ListenerMicrophonePlacement> placements;
    std::vector<ListenerArrivalObservation> observations;
    // Placement and observation share one device id, which ties each arrival to its position.
    for (const auto& position : at) {
        const auto id = DeviceID::random();
        placements.push_back({id, position, 0, 1});
        // Exact flight time at 343.2 m/s on top of a common 5 s emission time, with no noise
        // added. The microphone at (0, 3.4) is about 3.864 m away, so its arrival is about 11.26
        // ms after emission.
        const auto arrival =
            5'000'000'000 +
            static_cast<std::uint64_t>(std::llround(listener.distance(position) / 343.2 * 1e9));
        observations.push_back({request.sessionID, request.challengeID, Uuid::random(),
                                Uuid::random(), id, arrival, AcousticAudioRouteKind::builtIn, 1, 0,
                                30, 0.9, -12, 0.95, 0.3});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ListenerAcousticLocalizer::estimate(request, placements, observations));
    }
}

BENCHMARK_CAPTURE(detect, clap_at_0_9s_48k, 48000.0, 1.0, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(detect, no_clap_48k, 48000.0, 1.0, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bareEnvelope, one_second_48k, 48000.0, 1.0)->Unit(benchmark::kMicrosecond);
// 595200 samples, 12.4 times the one-second runs, so its time is not comparable with the envelope
// above.
BENCHMARK_CAPTURE(detect, no_clap_3_1s_192k, 192000.0, 3.1, false)->Unit(benchmark::kMicrosecond);
BENCHMARK(fiveMicrophonePosition)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel
