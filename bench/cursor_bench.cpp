// The cursor channel's per-record cost, and the head-pointer engine's per
// sample.
//
// BM_CursorSenderRecord drives the real datagram sender on a runner that runs
// each posted task at once, into a connection that only counts: validation,
// serialization, the seal and the hand-over, with the sender's two queue hops.
// BM_RawSeal20 is a bare ChaCha20-Poly1305 seal of the 20 body bytes with the
// 8-byte sequence as associated data, in the same run: the sender should stay
// within 1.5 times it. "allocs" counts every heap allocation per record.

#include <benchmark/benchmark.h>

#include "bench/counting_allocations.hpp"
#include "core/crypto/chacha20_poly1305.hpp"
#include "core/input/head_pointer_focus_engine.hpp"
#include "transport/cursor/cursor_record_sender.hpp"

namespace quorvel {
namespace {

// Runs what is posted right away, on the calling thread.
class InlineRunner final : public TaskRunner {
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
    std::uint64_t now() const override { return 0; }
    bool runsTasksInCurrentSequence() const override { return depth_ > 0; }

private:
    int depth_ = 0;
};

class CountingConnection final : public CursorRecordConnection {
public:
    void start(std::function<void(std::error_code)>) override {}
    void send(const SealedCursorPacket& record, Completion completion) override {
        bytes += record.size();
        completion({});
    }
    void cancel() override {}
    std::uint64_t bytes = 0;
};

class Allocations {
public:
    explicit Allocations(benchmark::State& state) : state_(state), start_(allocationCount.load()) {}
    ~Allocations() {
        state_.counters["allocs"] =
            benchmark::Counter(static_cast<double>(allocationCount.load() - start_),
                               benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& state_;
    std::uint64_t start_;
};

void BM_CursorSenderRecord(benchmark::State& state) {
    const CursorPacketProtector protector(SymmetricKey(Bytes(32, 7)), Bytes(16, 9));
    auto connection = std::make_shared<CountingConnection>();
    auto sender =
        CursorDatagramSender::create(std::make_shared<InlineRunner>(), connection, protector);
    sender->start();
    std::uint64_t sequence = 0;
    CursorPacket packet = CursorPacket::make(0, 960.5f, 540.25f, CursorPointerType::arrow, 1.0);
    sender->send(packet);  // the thread's cipher context is made once
    {
        Allocations allocations(state);
        for (auto _ : state) {
            packet.sequence = ++sequence;
            packet.x += 0.5f;
            sender->send(packet);
        }
    }
    if (connection->bytes != 44 * (sequence + 1)) state.SkipWithError("records were lost");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CursorSenderRecord);

void BM_RawSeal20(benchmark::State& state) {
    const SymmetricKey key(Bytes(32, 7));
    std::array<std::uint8_t, 28> clear{};
    std::array<std::uint8_t, 20> ciphertext{};
    std::array<std::uint8_t, 16> tag{};
    std::uint64_t sequence = 0;
    Allocations allocations(state);
    for (auto _ : state) {
        ++sequence;
        clear[7] = static_cast<std::uint8_t>(sequence);
        chacha20poly1305::seal(key, chacha20poly1305::makeNonce(0x51435552, sequence),
                               ByteView(clear.data() + 8, 20), ByteView(clear.data(), 8),
                               ciphertext.data(), tag.data());
        benchmark::DoNotOptimize(tag);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSeal20);

// One sample per iteration, the head turning back and forth across the
// screens, with the host's configuration.
void BM_HeadPointerUpdate(benchmark::State& state) {
    const auto screens = static_cast<int>(state.range(0));
    HeadPointerFocusEngine engine(HeadPointerFocusConfiguration::host());
    for (int i = 0; i < screens; ++i) engine.calibrate(DeviceID::random(), true, 0.6 * i, 0);
    double t = 0;
    std::uint64_t step = 0;
    for (auto _ : state) {
        t += 0.01;
        const double yaw = 0.6 * static_cast<double>((step++ / 50) % screens);
        benchmark::DoNotOptimize(engine.update(true, yaw, 0.01, t));
        benchmark::DoNotOptimize(engine.takeArmedTarget(t));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeadPointerUpdate)->Arg(2)->Arg(5);

}  // namespace
}  // namespace quorvel
