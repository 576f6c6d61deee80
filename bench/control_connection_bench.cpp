// Per message: encode + seal + frame, and open + decode, for the messages
// that dominate a control connection (pointer motion, statistics, pings);
// and the loopback round trip of a sealed message between two connections.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/support/big_endian.hpp"
#include "core/support/secure_random.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/control/control_message_cases.hpp"
#include "transport/control/control_payload_codec.hpp"
#include "transport/control/socket_control_stream.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace {

SymmetricKey benchKey() {
    return SymmetricKey(secureRandomBytes(32));
}

ControlMessage message(int kind) {
    switch (kind) {
        case 0: {
            RemoteInputEnvelope envelope{
                Uuid::random(), 42, DeviceID::random(),
                RemoteInputEvent{RemoteInputEvent::RelativePointerMove{3.5, -1.25}},
                std::uint64_t{1'000'000'000}};
            return control_message::input(envelope);
        }
        case 1: {
            ReceiverStatistics statistics;
            statistics.roundTripMilliseconds = 4.25;
            statistics.packetsLost = 3;
            statistics.framesDropped = 1;
            statistics.framesEnqueued = 600;
            statistics.decodeMilliseconds = 2.5;
            statistics.renderQueueDepth = 2;
            return ControlMessage::make<ControlMessageKind::statistics>(statistics);
        }
        default:
            return control_message::ping({7, 123'456'789});
    }
}

const char* kNames[] = {"input_pointer_move", "statistics", "ping"};

void EncodeSealFrame(benchmark::State& state) {
    ControlPayloadCodec codec;
    OrderedSessionCipher cipher(benchKey(), 0x484F5354);
    auto m = message(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Bytes body = codec.encode(m, true);
        Bytes record = cipher.seal(body);
        Bytes frame;
        frame.reserve(record.size() + 5);
        appendBigEndian(frame, static_cast<std::uint32_t>(record.size() + 1));
        frame.push_back(1);
        appendBytes(frame, record);
        benchmark::DoNotOptimize(frame);
    }
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(EncodeSealFrame)->DenseRange(0, 2);

void OpenDecode(benchmark::State& state) {
    ControlPayloadCodec codec;
    auto key = benchKey();
    OrderedSessionCipher sender(key, 0x52435652);
    auto m = message(static_cast<int>(state.range(0)));
    // Records must be opened in order, so seal a batch ahead of each run.
    constexpr std::size_t kBatch = 4096;
    std::vector<Bytes> records;
    OrderedSessionCipher receiver(key, 0x52435652);
    auto refill = [&] {
        records.clear();
        Bytes body = codec.encode(m, true);
        for (std::size_t i = 0; i < kBatch; ++i) records.push_back(sender.seal(body));
    };
    refill();
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == kBatch) {
            state.PauseTiming();
            refill();
            next = 0;
            state.ResumeTiming();
        }
        Bytes plaintext = receiver.open(records[next++]);
        benchmark::DoNotOptimize(codec.decode(plaintext, true));
    }
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(OpenDecode)->DenseRange(0, 2);

// Two sealed connections on a Unix socket pair, each on its own serial queue
// of a shared runtime; the far end echoes, the near end times each trip.
void SealedRoundTrip(benchmark::State& state) {
    constexpr int kTrips = 10'000;
    for (auto _ : state) {
        IoRuntime runtime(2);
        auto [a, b] = makeLocalControlStreamPair(runtime.context());
        ControlConnection::Options options;
        options.timeouts.heartbeatInterval = std::nullopt;
        auto near = ControlConnection::wrap(runtime, a, options);
        auto far = ControlConnection::wrap(runtime, b, options);
        std::weak_ptr<ControlConnection> weakFar = far;
        far->onMessage = [weakFar](ControlMessage m) {
            if (auto c = weakFar.lock()) c->send(std::move(m));
        };
        std::mutex mutex;
        std::condition_variable arrived;
        int count = 0;
        near->onMessage = [&](ControlMessage) {
            std::lock_guard lock(mutex);
            ++count;
            arrived.notify_one();
        };
        auto k1 = benchKey(), k2 = benchKey();
        near->start();
        far->start();
        near->activateEncryption(k1, k2, 1, 2, {});
        far->activateEncryption(k2, k1, 2, 1, {});
        auto echo = ControlMessage::make<ControlMessageKind::requestKeyFrame>(DeviceID::random());
        std::vector<double> micros;
        micros.reserve(kTrips);
        for (int i = 0; i < kTrips; ++i) {
            auto start = std::chrono::steady_clock::now();
            near->send(echo);
            std::unique_lock lock(mutex);
            arrived.wait(lock, [&] { return count > i; });
            micros.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        std::sort(micros.begin(), micros.end());
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[micros.size() * 99 / 100];
        near->cancel();
        far->cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        runtime.stop();
    }
}
BENCHMARK(SealedRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvel
