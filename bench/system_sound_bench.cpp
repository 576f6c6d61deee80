// The system sound's hot paths: a 480-frame fragment converted (s16 and float)
// against a plain copy of the same bytes, the level analyzer per chunk and its
// skip rate while the main actor contends for its lock, and capture-to-send
// latency through a private PulseAudio daemon.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/audio/host_program_audio_material_skin_analyzer.hpp"
#include "core/audio/system_audio_sample_conversion.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/audio/pulse_sound_server.hpp"
#include "tests/hostkit/audio/pulse_test_support.hpp"
#include "transport/audio/system_audio_capture_source.hpp"

namespace quorvel {
namespace {

constexpr std::int64_t kFrames = 480;

std::vector<std::uint8_t> fragmentBytes(bool isFloat) {
    std::vector<std::uint8_t> bytes(kFrames * 2 * (isFloat ? 4 : 2));
    for (std::int64_t i = 0; i < kFrames * 2; ++i) {
        const double x = 0.5 * std::sin(0.05 * static_cast<double>(i));
        if (isFloat) {
            const auto f = static_cast<float>(x);
            std::memcpy(&bytes[static_cast<std::size_t>(i) * 4], &f, 4);
        } else {
            const auto v = static_cast<std::int16_t>(x * 32767);
            std::memcpy(&bytes[static_cast<std::size_t>(i) * 2], &v, 2);
        }
    }
    return bytes;
}

void convert(benchmark::State& state, bool isFloat) {
    const auto bytes = fragmentBytes(isFloat);
    AudioStreamFormat format;
    if (isFloat) {
        format.isFloat = true;
        format.isSignedInteger = false;
        format.bitsPerChannel = 32;
        format.bytesPerFrame = 8;
    }
    const AudioBufferView view{bytes.data(), bytes.size(), 2};
    const CapturedAudioBuffer buffer{
        format, std::nullopt, {1, 2}, kFrames, std::span<const AudioBufferView>(&view, 1)};
    for (auto _ : state) {
        auto chunk = SystemAudioSampleConversion::chunk(buffer, 1);
        benchmark::DoNotOptimize(chunk);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames * 4);
}

void BM_ConvertFragmentS16(benchmark::State& state) {
    convert(state, false);
}
void BM_ConvertFragmentFloat(benchmark::State& state) {
    convert(state, true);
}

// The floor: a chunk's own allocation and a copy of its bytes.
void BM_CopyFragmentBytes(benchmark::State& state) {
    const auto bytes = fragmentBytes(false);
    for (auto _ : state) {
        auto chunk = CapturedProgramAudioChunk::make(Bytes(bytes.begin(), bytes.end()), kFrames, 1);
        benchmark::DoNotOptimize(chunk);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames * 4);
}

BENCHMARK(BM_ConvertFragmentS16);
BENCHMARK(BM_ConvertFragmentFloat);
BENCHMARK(BM_CopyFragmentBytes);

CapturedProgramAudioChunk sineChunk(std::uint64_t at) {
    auto bytes = fragmentBytes(false);
    return CapturedProgramAudioChunk::make(Bytes(bytes.begin(), bytes.end()), kFrames, at);
}

// Back-to-back 10 ms chunks, one per iteration; the number fed.
std::int64_t feedChunks(benchmark::State& state, HostProgramAudioMaterialSkinAnalyzer& analyzer) {
    analyzer.begin(Uuid::random());
    std::uint64_t at = 0;
    std::int64_t chunks = 0;
    auto chunk = sineChunk(0);
    for (auto _ : state) {
        chunk.presentationTimeNanoseconds = at += 10'000'000;
        analyzer.analyze(chunk);
        ++chunks;
    }
    return chunks;
}

void BM_AnalyzerPerChunk(benchmark::State& state) {
    HostProgramAudioMaterialSkinAnalyzer analyzer(500'000'000, [](const Uuid&, const auto&) {});
    feedChunks(state, analyzer);
}
BENCHMARK(BM_AnalyzerPerChunk);

// The main actor setting the handler in a loop while chunks arrive: the
// audio side never waits, it skips.
void BM_AnalyzerUnderContention(benchmark::State& state) {
    HostProgramAudioMaterialSkinAnalyzer analyzer(500'000'000);
    std::atomic<bool> running{true};
    std::thread mainActor([&] {
        while (running) analyzer.setLevelHandler([](const Uuid&, const auto&) {});
    });
    const std::int64_t chunks = feedChunks(state, analyzer);
    running = false;
    mainActor.join();
    state.counters["skip_rate"] =
        chunks > 0 ? static_cast<double>(analyzer.skippedChunkCount()) / static_cast<double>(chunks)
                   : 0;
}
BENCHMARK(BM_AnalyzerUnderContention)->UseRealTime();

std::uint64_t uptime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

// From a chunk's stamp (its first frame's capture time) to its arrival at
// the capture callback, where the fanout hands it on: context for the lead,
// measured through a private daemon with a foreign tone playing.
void BM_CaptureToSendLatency(benchmark::State& state) {
    test::PrivatePulseServer daemon;
    if (daemon.serverAddress().empty()) {
        state.SkipWithError(("private PulseAudio: " + daemon.failure()).c_str());
        return;
    }
    const auto tone = test::writeTone(daemon.root() / "tone.raw", 60);
    test::ForeignPlayer player(daemon, tone, "speakers");
    ManualTaskRunner runner;
    PulseSoundServer server(runner, "quorvel-bench");
    test::pumpUntil(runner, [&] { return server.snapshot() && server.snapshot()->defaultSink(); });
    auto source = SystemAudioCaptureSource::create(
        server, std::shared_ptr<TaskRunner>(&runner, [](TaskRunner*) {}),
        SystemAudioCaptureMode::productionStereo());
    std::vector<double> latencies;
    source->onAudio = [&](const CapturedProgramAudioChunk& chunk) {
        const std::uint64_t now = uptime();
        latencies.push_back(
            static_cast<double>(now - std::min(now, chunk.presentationTimeNanoseconds)) / 1e6);
    };
    source->start();
    for (auto _ : state) {
        const std::size_t before = latencies.size();
        test::pumpUntil(
            runner, [&] { return latencies.size() > before; }, std::chrono::seconds(5));
    }
    source->stop();
    // The first half second is the stream's start-up burst, counted apart.
    if (latencies.size() > 100) {
        state.counters["startup_max_ms"] =
            *std::max_element(latencies.begin(), latencies.begin() + 50);
        std::vector<double> settled(latencies.begin() + 50, latencies.end());
        std::sort(settled.begin(), settled.end());
        state.counters["p50_ms"] = settled[settled.size() / 2];
        state.counters["p99_ms"] = settled[std::min(settled.size() - 1, settled.size() * 99 / 100)];
    }
}
BENCHMARK(BM_CaptureToSendLatency)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
