// The level meter on one second of 48 kHz stereo, as the program-audio level
// analyzer runs it (every frame through `process`, a window and a smoothed
// level every 0.5 s report), against the same filters and sums written as
// one plain loop over the same samples, and against a bare RMS loop, all
// measured in each iteration so the ratios compare like with like. On noise
// and on silence. The material composer per call, for context.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "core/skin/material_acoustic_profile_catalog.hpp"
#include "core/skin/material_skin_dsp_composer.hpp"
#include "core/skin/speaker_visual_signal_meter.hpp"

namespace quorvel {
namespace {

constexpr int kFrames = 48'000;
constexpr int kReportFrames = 24'000;  // 0.5 s

std::vector<float> noise() {
    std::mt19937 engine(0x5EED);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> interleaved(2 * kFrames);
    for (float& x : interleaved) x = sample(engine);
    return interleaved;
}

float meterPass(const std::vector<float>& samples) {
    SpeakerVisualSignalMeter meter(48'000, 160);
    SpeakerVisualEnvelopeFollower follower;
    float sink = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        meter.process(samples[2 * frame], samples[2 * frame + 1]);
        if ((frame + 1) % kReportFrames == 0) {
            sink += follower.level(meter.frameStatistics(), 1, 0.5).rms;
        }
    }
    return sink;
}

// The meter's arithmetic with nothing around it: the five one-pole filters
// per channel, the seven squared bands, mid and side, the peak, and the
// window's square roots at each report.
float referencePass(const std::vector<float>& samples, const SpeakerVisualFilterCoefficients& k) {
    const float c[5] = {k.subBass, k.bass, k.lowMid, k.mid, k.highMid};
    float y[2][5] = {};
    double energy[2][7] = {};
    double midSum = 0, sideSum = 0;
    float peak = 0;
    float sink = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        float x[2];
        for (int ch = 0; ch < 2; ++ch) {
            float v = samples[2 * frame + ch];
            // The same clamp as the meter's: fmin and fmax are library calls
            // unless the compiler may ignore NaN, which would slow this pass.
            v = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
            x[ch] = v;
            float* f = y[ch];
            for (int i = 0; i < 5; ++i) f[i] += c[i] * (v - f[i]);
            const float bands[7] = {
                f[0], f[1] - f[0], f[2] - f[1], f[3] - f[2], f[4] - f[3], v - f[4], v};
            for (int b = 0; b < 7; ++b) energy[ch][b] += static_cast<double>(bands[b] * bands[b]);
        }
        const float mid = (x[0] + x[1]) * 0.5f;
        const float side = (x[0] - x[1]) * 0.5f;
        midSum += static_cast<double>(mid * mid);
        sideSum += static_cast<double>(side * side);
        peak = std::max(peak, std::max(std::fabs(x[0]), std::fabs(x[1])));
        if ((frame + 1) % kReportFrames == 0) {
            for (auto& channel : energy) {
                for (double& sum : channel) {
                    sink += static_cast<float>(std::sqrt(sum / kReportFrames));
                    sum = 0;
                }
            }
            sink += static_cast<float>(std::sqrt(midSum / kReportFrames)) +
                    static_cast<float>(std::sqrt(sideSum / kReportFrames)) + peak;
            midSum = sideSum = 0;
            peak = 0;
        }
    }
    return sink;
}

float bareRmsPass(const std::vector<float>& samples) {
    double sum = 0;
    for (float x : samples) sum += static_cast<double>(x * x);
    return static_cast<float>(std::sqrt(sum / samples.size()));
}

template <class Pass>
double secondsOf(Pass pass) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(pass());
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reports the meter's time per iteration and, as counters, the three
// passes in microseconds and the meter's ratio to each of the other two.
void runMeter(benchmark::State& state, const std::vector<float>& samples) {
    const auto coefficients = SpeakerVisualSignalMeter(48'000, 160).coefficients();
    double meter = 0, reference = 0, bare = 0;
    for (auto _ : state) {
        const double m = secondsOf([&] { return meterPass(samples); });
        reference += secondsOf([&] { return referencePass(samples, coefficients); });
        bare += secondsOf([&] { return bareRmsPass(samples); });
        meter += m;
        state.SetIterationTime(m);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["meter_us"] = 1e6 * meter / n;
    state.counters["reference_us"] = 1e6 * reference / n;
    state.counters["bare_rms_us"] = 1e6 * bare / n;
    state.counters["ratio_to_reference"] = meter / reference;
    state.counters["ratio_to_bare_rms"] = meter / bare;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}

void BM_LevelMeterOnNoise(benchmark::State& state) {
    runMeter(state, noise());
}

void BM_LevelMeterOnSilence(benchmark::State& state) {
    runMeter(state, std::vector<float>(2 * kFrames, 0.0f));
}

BENCHMARK(BM_LevelMeterOnNoise)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LevelMeterOnSilence)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ComposeMaterial(benchmark::State& state) {
    const auto& profile =
        MaterialAcousticProfileCatalog::profile(MaterialSpeakerSkinID::blackEbony);
    double level = -50;
    for (auto _ : state) {
        auto composition = MaterialSkinDSPComposer::compose(
            profile, MaterialCharacterStrengthPreset::standard, MaterialRoomAllowance::neutral(),
            MaterialDeviceAllowance::conservative(), level);
        benchmark::DoNotOptimize(composition);
        level = level < -5 ? level + 1 : -50;
    }
}

BENCHMARK(BM_ComposeMaterial);

}  // namespace
}  // namespace quorvel
