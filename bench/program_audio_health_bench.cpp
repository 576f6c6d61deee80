// The main actor's cost of one speaker's health report while computer sound plays:
// a `playing` status with its playback health through the dispatcher's status
// branch, the health publication and the channel's quality verdict. Half the
// samples carry a reportable change (published at once), the others only grow
// their throughput (held back); one sample in 100 reports an underrun, whose
// verdict resynchronizes the channel. After each verdict the session is
// started again outside the measured time, so every report meets a playing
// group.
//
// Reported: the median and p99 per report and the heap allocations per
// report, against the baseline of decoding the same report body into a
// ControlMessage on the connection's side. The report handling keeps up
// while its median stays at or below that baseline.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "bench/counting_allocations.hpp"
#include "tests/app/model/program_audio_dispatch_rig.hpp"
#include "tests/app/model/program_audio_harness.hpp"
#include "transport/control/control_payload_codec.hpp"

namespace quorvel {
namespace {

using Kind = ControlMessageKind;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kReportsPerIteration = 1000;
constexpr std::uint64_t kVerdictEvery = 100;

// Two speakers with their channels registered and the group started, the
// capture not (reports are handled alike before and after it), behind the
// model's dispatcher.
struct Rig {
    testing::ProgramAudioHarness h;
    testing::ProgramAudioDispatchRig road{*h.mainActor, h.clock, h.defaults, h.publisher,
                                          *h.controller};
    DeviceID speaker = testing::speakerID(1);

    Rig() {
        h.addReadySpeaker(1, "Left");
        h.addReadySpeaker(2, "Right");
        h.confirmLeftRight(speaker, testing::speakerID(2));
        startSession();
    }

    void startSession() {
        h.controller->stopProgramAudio();
        h.controller->startProgramAudioGroup();
        h.mainActor->runUntilIdle();
        h.sent.clear();
    }

    ControlMessage report(const ProgramAudioPlaybackHealth& health) const {
        auto status = testing::programAudioStatus(h.controller->programAudioSessionID(), speaker,
                                                  ProgramAudioStatusPhase::playing);
        status.playbackHealth = health;
        return ControlMessage::make<Kind::programAudioStatus>(status);
    }
};

// Sample n of one playout: throughput always grows; every other sample one
// more reordered packet (a change to show); every 100th one more underrun.
ProgramAudioPlaybackHealth healthSample(std::uint64_t n) {
    ProgramAudioPlaybackHealth health;
    health.receivedPackets = 1000 + n * 25;
    health.scheduledPackets = health.receivedPackets;
    health.reorderedPackets = n / 2;
    health.underrunCount = n / kVerdictEvery;
    health.scheduledFrameDepth = 4800;
    health.peakScheduledFrameDepth = 9600;
    health.currentScheduleLeadMilliseconds = 40;
    health.maximumScheduleLatenessMilliseconds = 2;
    health.outputLatencyMilliseconds = 12;
    health.thermalStateRawValue = 0;
    return health;
}

std::uint64_t nanosecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

void reportFigures(benchmark::State& state, std::vector<std::uint64_t>& samples,
                   std::uint64_t allocations) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_ns"] = static_cast<double>(samples[samples.size() / 2]);
    state.counters["p99_ns"] = static_cast<double>(samples[samples.size() * 99 / 100]);
    state.counters["allocs/report"] =
        static_cast<double>(allocations) / static_cast<double>(samples.size());
}

void BM_HealthReportOnTheMainActor(benchmark::State& state) {
    Rig rig;
    // The bodies decode ahead of time; only their handling is measured.
    std::vector<ControlMessage> reports;
    std::vector<std::uint64_t> samples;
    std::uint64_t n = 1;
    std::uint64_t allocations = 0;
    std::uint64_t verdicts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reports.clear();
        for (std::size_t i = 0; i < kReportsPerIteration; ++i) {
            reports.push_back(rig.report(healthSample(n + i)));
        }
        state.ResumeTiming();
        for (const ControlMessage& message : reports) {
            const std::uint64_t before = allocationCount.load(std::memory_order_relaxed);
            const auto start = SteadyClock::now();
            rig.road.deliver(message, rig.speaker);
            const auto end = SteadyClock::now();
            allocations += allocationCount.load(std::memory_order_relaxed) - before;
            samples.push_back(nanosecondsBetween(start, end));
            if (n++ % kVerdictEvery == 0) {
                state.PauseTiming();
                // The channel was taken out for its rejoin; a fresh session
                // brings it back for the next report.
                if (!rig.h.controller->isActiveReceiver(rig.speaker)) ++verdicts;
                rig.startSession();
                for (ControlMessage& rest : reports) {
                    auto& status =
                        std::get<static_cast<std::size_t>(Kind::programAudioStatus)>(rest.value)
                            .payload;
                    status.sessionID = rig.h.controller->programAudioSessionID();
                }
                state.ResumeTiming();
            }
        }
        state.PauseTiming();
        rig.h.mainActor->runUntilIdle();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(samples.size()));
    state.counters["verdicts"] = static_cast<double>(verdicts);
    reportFigures(state, samples, allocations);
}
BENCHMARK(BM_HealthReportOnTheMainActor)->Unit(benchmark::kMicrosecond);

void BM_DecodeHealthReportBaseline(benchmark::State& state) {
    Rig rig;
    const ControlPayloadCodec codec;
    std::vector<Bytes> bodies;
    for (std::uint64_t i = 1; i <= kReportsPerIteration; ++i) {
        bodies.push_back(codec.encode(rig.report(healthSample(i)), true));
    }
    std::vector<std::uint64_t> samples;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        for (const Bytes& body : bodies) {
            const std::uint64_t before = allocationCount.load(std::memory_order_relaxed);
            const auto start = SteadyClock::now();
            ControlMessage message = codec.decode(body, true);
            benchmark::DoNotOptimize(message);
            const auto end = SteadyClock::now();
            allocations += allocationCount.load(std::memory_order_relaxed) - before;
            samples.push_back(nanosecondsBetween(start, end));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(samples.size()));
    reportFigures(state, samples, allocations);
}
BENCHMARK(BM_DecodeHealthReportBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel
