// The host's program-audio send path, each against its floor from the same
// run: one 960-byte block sealed into a packet and handed to a sender versus
// raw ChaCha20-Poly1305 over the same bytes and header (goal: at most 1.5x);
// a 480-frame chunk broadcast to 8 endpoints versus eight single seal-and-
// sends of it (goal: at most 1.2x). "allocs/block" counts heap allocations
// per sealed block. The last benchmark runs the two-receiver sync simulation
// of the tests (wired and Wi-Fi) and reports its agreement as counters.

#include <benchmark/benchmark.h>

#include "bench/counting_allocations.hpp"
#include "core/audio/program_audio_packet_protector.hpp"
#include "core/crypto/domain_labels.hpp"
#include "tests/support/program_audio_group_simulation.hpp"
#include "transport/audio/program_audio_broadcaster.hpp"

namespace {

using namespace quorvel;

// Takes the packet as a sender's send() does and keeps the newest.
class KeepingSender final : public ProgramAudioPacketSending {
public:
    void start() override {}
    void send(ProgramAudioPacket packet) override { last = std::move(packet); }
    void cancel() override {}
    ProgramAudioPacket last;
};

// Runs each task at once on the caller's thread: the broadcaster's queue
// without a thread hop, so the bench measures its work alone.
class InlineTaskRunner final : public TaskRunner {
public:
    void post(std::function<void()> task) override {
        ++depth_;
        task();
        --depth_;
    }
    TaskHandle postDelayed(std::chrono::nanoseconds, std::function<void()> task) override {
        post(std::move(task));
        return {};
    }
    std::uint64_t now() const override { return 1'000'000'000; }
    bool runsTasksInCurrentSequence() const override { return depth_ > 0; }

private:
    int depth_ = 0;
};

const SymmetricKey kKey(Bytes(32, 0x42));
const Bytes kToken(16, 0x5A);

void reportAllocations(benchmark::State& state, std::uint64_t before, double blocksPerIteration) {
    state.counters["allocs/block"] =
        benchmark::Counter(static_cast<double>(allocationCount.load() - before) /
                           (static_cast<double>(state.iterations()) * blocksPerIteration));
}

void BM_SealAndHandOverOneBlock(benchmark::State& state) {
    const ProgramAudioPacketProtector protector(kKey, kToken);
    const Bytes block(960, 0x33);
    KeepingSender sender;
    std::uint64_t sequence = 1;
    const std::uint64_t before = allocationCount.load();
    for (auto _ : state) {
        auto sealed = protector.seal(block, 7, sequence++, 5'000'000'000);
        sender.send(std::move(std::get<ProgramAudioPacket>(sealed)));
        benchmark::DoNotOptimize(sender.last.authenticationTag.data());
    }
    reportAllocations(state, before, 1);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 960);
}
BENCHMARK(BM_SealAndHandOverOneBlock);

void BM_RawChaCha20Poly1305OneBlock(benchmark::State& state) {
    const ProgramAudioPacketProtector protector(kKey, kToken);
    const Bytes block(960, 0x33);
    Bytes ciphertext(960);
    std::array<std::uint8_t, 16> tag{};
    ProgramAudioPacketHeader header{{}, 7, 1, 5'000'000'000, 48'000, 240, 2, 960};
    std::uint64_t sequence = 1;
    const std::uint64_t before = allocationCount.load();
    for (auto _ : state) {
        header.sequence = sequence;
        const auto associatedData = header.serialized();
        chacha20poly1305::seal(protector.key(), ProgramAudioPacketProtector::nonce(sequence++),
                               block, associatedData, ciphertext.data(), tag.data());
        benchmark::DoNotOptimize(tag.data());
    }
    reportAllocations(state, before, 1);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 960);
}
BENCHMARK(BM_RawChaCha20Poly1305OneBlock);

CapturedProgramAudioChunk chunk480() {
    return CapturedProgramAudioChunk::make(Bytes(480 * 4, 0x21), 480, 5'000'000'000);
}

void BM_BroadcastChunkToEightEndpoints(benchmark::State& state) {
    ManualClock clock;
    auto broadcaster = ProgramAudioBroadcaster::create(std::make_shared<InlineTaskRunner>(), clock);
    std::vector<std::shared_ptr<KeepingSender>> senders;
    for (std::uint8_t n = 0; n < 8; ++n) {
        senders.push_back(std::make_shared<KeepingSender>());
        broadcaster->addEndpoint(DeviceID{Uuid({n, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})},
                                 senders.back(), kKey, kToken, static_cast<std::uint16_t>(n + 1),
                                 true, 0);
    }
    broadcaster->setBroadcasting(true);
    const auto chunk = chunk480();
    const std::uint64_t before = allocationCount.load();
    for (auto _ : state) {
        broadcaster->broadcast(chunk, 6'000'000'000);
        benchmark::DoNotOptimize(senders.back()->last.authenticationTag.data());
    }
    reportAllocations(state, before, 16);
}
BENCHMARK(BM_BroadcastChunkToEightEndpoints);

void BM_EightSingleSealAndSends(benchmark::State& state) {
    std::vector<ProgramAudioPacketProtector> protectors;
    std::vector<KeepingSender> senders(8);
    for (int n = 0; n < 8; ++n) protectors.emplace_back(kKey, kToken);
    const auto chunk = chunk480();
    std::uint64_t sequence = 1;
    const std::uint64_t before = allocationCount.load();
    for (auto _ : state) {
        for (int n = 0; n < 8; ++n) {
            for (std::size_t offset = 0; offset < 1920; offset += 960) {
                auto sealed = protectors[n].seal(chunk.bytes().subspan(offset, 960),
                                                 static_cast<std::uint16_t>(n + 1), sequence,
                                                 6'000'000'000 + offset);
                senders[n].send(std::move(std::get<ProgramAudioPacket>(sealed)));
            }
        }
        ++sequence;
        benchmark::DoNotOptimize(senders.back().last.authenticationTag.data());
    }
    reportAllocations(state, before, 16);
}
BENCHMARK(BM_EightSingleSealAndSends);

void BM_GroupSyncAgreement(benchmark::State& state) {
    const bool wifi = state.range(0) == 1;
    std::vector<double> agreement;
    for (auto _ : state) {
        test::GroupSimulation simulation({wifi ? "wifi" : "wired", wifi ? test::wifi : test::wired},
                                         3, test::kGroupClocks);
        agreement = simulation.run(300 * test::kSecond);
    }
    state.SetLabel(wifi ? "wifi" : "wired");
    state.counters["p50_us"] = test::percentile(agreement, 0.5) / 1e3;
    state.counters["p95_us"] = test::percentile(agreement, 0.95) / 1e3;
    state.counters["max_us"] = test::percentile(agreement, 1.0) / 1e3;
}
BENCHMARK(BM_GroupSyncAgreement)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
