// Per message: encode + seal + frame, and open + decode, with the heap
// allocations of each, for the messages that dominate a control connection
// (pointer motion, statistics, pings, key-frame requests); and the loopback
// round trip of a sealed message between two connections against a bare echo
// of the same bytes; and the same trip on the host's own road (TCP, a dialed
// connection, its pairing session's queue and a main actor).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/counting_allocations.hpp"
#include "core/support/big_endian.hpp"
#include "core/support/secure_random.hpp"
#include "hostkit/runtime/asio_main_actor.hpp"
#include "transport/connection/io_receiver_connector.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/control/control_listener.hpp"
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
        case 2:
            return control_message::ping({7, 123'456'789});
        default:
            return ControlMessage::make<ControlMessageKind::requestKeyFrame>(DeviceID::random());
    }
}

const char* kNames[] = {"input_pointer_move", "statistics", "ping", "requestKeyFrame"};

// Heap allocations of the timed loop since `since`, per iteration.
double perIteration(const benchmark::State& state, std::uint64_t since) {
    const auto count = allocationCount.load(std::memory_order_relaxed) - since;
    return static_cast<double>(count) / static_cast<double>(state.iterations());
}

void EncodeSealFrame(benchmark::State& state) {
    ControlPayloadCodec codec;
    OrderedSessionCipher cipher(benchKey(), 0x484F5354);
    auto m = message(static_cast<int>(state.range(0)));
    const auto allocated = allocationCount.load(std::memory_order_relaxed);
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
    state.counters["allocs_per_msg"] = perIteration(state, allocated);
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(EncodeSealFrame)->DenseRange(0, 3);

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
    std::uint64_t refillAllocations = 0;
    const auto allocated = allocationCount.load(std::memory_order_relaxed);
    for (auto _ : state) {
        if (next == kBatch) {
            state.PauseTiming();
            const auto before = allocationCount.load(std::memory_order_relaxed);
            refill();
            refillAllocations += allocationCount.load(std::memory_order_relaxed) - before;
            next = 0;
            state.ResumeTiming();
        }
        Bytes plaintext = receiver.open(records[next++]);
        benchmark::DoNotOptimize(codec.decode(plaintext, true));
    }
    state.counters["allocs_per_msg"] = perIteration(state, allocated + refillAllocations);
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(OpenDecode)->DenseRange(0, 3);

// --- round trips ---------------------------------------------------------------
//
// The sealed round trip of one message between two connections against a bare
// non-blocking echo of the same bytes over the same kind of socket (a Unix
// socket pair), in one run so the ratio compares like with like. Besides the
// percentiles each reports, per round trip, the stream operations (receive and
// write calls: each is at least one read or write system call), the context
// switches of the process, and the heap allocations per message (a round trip
// is four messages: sent, received, echoed, received back). System calls by
// kind: bench/control_syscalls.sh runs this under strace.
//
// The second argument is the runtime's size, its number of lanes: with one
// lane both connections run on its one thread, so the sealed trip runs on as
// many threads as the bare echo (the timing thread and one more); with two
// each end has a lane of its own, as a host and a receiver do.
//
// QUORVEL_BENCH_ONLY=bare or =sealed skips the other half (for strace).

std::uint64_t allocations() {
    return allocationCount.load(std::memory_order_relaxed);
}

long contextSwitches() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

bool runs(std::string_view part) {
    const char* only = std::getenv("QUORVEL_BENCH_ONLY");
    return only == nullptr || part == only;
}

// Counts what the connection asks of its stream; passes everything through.
class CountingStream final : public ControlStream {
public:
    explicit CountingStream(std::shared_ptr<ControlStream> inner) : inner_(std::move(inner)) {}
    void setStateHandler(StateHandler handler) override {
        inner_->setStateHandler(std::move(handler));
    }
    void start() override { inner_->start(); }
    void receive(std::size_t maximum, ReceiveHandler handler) override {
        operations.fetch_add(1, std::memory_order_relaxed);
        inner_->receive(maximum, std::move(handler));
    }
    void write(Bytes bytes, WriteHandler handler) override {
        operations.fetch_add(1, std::memory_order_relaxed);
        inner_->write(std::move(bytes), std::move(handler));
    }
    void receiveInto(std::span<std::uint8_t> buffer, ReceiveIntoHandler handler) override {
        operations.fetch_add(1, std::memory_order_relaxed);
        inner_->receiveInto(buffer, std::move(handler));
    }
    void writeFrom(ByteView bytes, WriteHandler handler) override {
        operations.fetch_add(1, std::memory_order_relaxed);
        inner_->writeFrom(bytes, std::move(handler));
    }
    void setStandingCompletions(ReceiveIntoHandler received, WriteHandler written) override {
        inner_->setStandingCompletions(std::move(received), std::move(written));
    }
    void receiveIntoStanding(std::span<std::uint8_t> buffer) override {
        operations.fetch_add(1, std::memory_order_relaxed);
        inner_->receiveIntoStanding(buffer);
    }
    void writeFromStanding(ByteView bytes) override {
        operations.fetch_add(1, std::memory_order_relaxed);
        inner_->writeFromStanding(bytes);
    }
    void cancel() override { inner_->cancel(); }
    bool completeOn(TaskRunner& queue) override { return inner_->completeOn(queue); }
    std::optional<ControlEndpoint> remoteEndpoint() const override {
        return inner_->remoteEndpoint();
    }

    std::atomic<std::uint64_t> operations{0};

private:
    std::shared_ptr<ControlStream> inner_;
};

struct Trips {
    std::vector<double> micros;
    std::uint64_t allocations = 0;
    std::uint64_t streamOperations = 0;
    long contextSwitches = 0;

    double percentile(int p) const { return micros[micros.size() * p / 100]; }
};

constexpr int kTrips = 10'000;
constexpr int kWarmUpTrips = 200;

ControlMessage roundTripMessage(int kind) {
    if (kind == 0) {
        return message(3);
    }
    return message(1);
}

const char* kRoundTripNames[] = {"requestKeyFrame", "statistics"};

// The frame a sealed connection writes for the message.
std::size_t sealedFrameSize(const ControlMessage& m) {
    ControlPayloadCodec codec;
    OrderedSessionCipher cipher(benchKey(), 1);
    return cipher.seal(codec.encode(m, true)).size() + 5;
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Moves `count` bytes through a non-blocking descriptor, waiting in poll()
// when the socket has nothing; counts every system call.
bool transfer(int fd, std::uint8_t* data, std::size_t count, bool reading, std::uint64_t& calls) {
    std::size_t done = 0;
    while (done < count) {
        ++calls;
        auto n = reading ? ::read(fd, data + done, count - done)
                         : ::send(fd, data + done, count - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        pollfd wait{fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
        ++calls;
        ::poll(&wait, 1, -1);
    }
    return true;
}

// A thread echoes every byte back; the caller's thread times each trip.
Trips bareEcho(std::size_t frameSize) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {};
    setNonBlocking(fds[0]);
    setNonBlocking(fds[1]);
    std::atomic<std::uint64_t> echoCalls{0};
    std::thread echo([fd = fds[1], frameSize, &echoCalls] {
        std::vector<std::uint8_t> buffer(frameSize);
        std::uint64_t calls = 0;
        while (transfer(fd, buffer.data(), frameSize, true, calls) &&
               transfer(fd, buffer.data(), frameSize, false, calls)) {
        }
        echoCalls = calls;
    });
    std::vector<std::uint8_t> out(frameSize, 0x5A), in(frameSize);
    std::uint64_t calls = 0;
    for (int i = 0; i < kWarmUpTrips; ++i) {
        transfer(fds[0], out.data(), frameSize, false, calls);
        transfer(fds[0], in.data(), frameSize, true, calls);
    }
    Trips trips;
    trips.micros.reserve(kTrips);
    calls = 0;
    auto switches = contextSwitches();
    auto allocated = allocations();
    for (int i = 0; i < kTrips; ++i) {
        auto start = std::chrono::steady_clock::now();
        transfer(fds[0], out.data(), frameSize, false, calls);
        transfer(fds[0], in.data(), frameSize, true, calls);
        trips.micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    trips.allocations = allocations() - allocated;
    trips.contextSwitches = contextSwitches() - switches;
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    // The echo's calls include its warm-up trips and the final failed read.
    trips.streamOperations =
        calls + echoCalls.load() * static_cast<std::uint64_t>(kTrips) / (kTrips + kWarmUpTrips);
    std::sort(trips.micros.begin(), trips.micros.end());
    return trips;
}

// Two sealed connections on a Unix socket pair, each on its own serial queue
// of a shared runtime (dealt to its lanes in turn); the far end echoes, the
// near end times each trip.
Trips sealedRoundTrip(const ControlMessage& echo, std::size_t poolThreads) {
    IoRuntime runtime(poolThreads);
    auto [a, b] = makeLocalControlStreamPair(runtime.context());
    auto nearStream = std::make_shared<CountingStream>(a);
    auto farStream = std::make_shared<CountingStream>(b);
    ControlConnection::Options options;
    options.timeouts.heartbeatInterval = std::nullopt;
    auto near = ControlConnection::wrap(runtime, nearStream, options);
    auto far = ControlConnection::wrap(runtime, farStream, options);
    std::weak_ptr<ControlConnection> weakFar = far;
    far->onMessage = [weakFar](ControlMessage m) {
        if (auto c = weakFar.lock()) c->send(std::move(m));
    };
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    // Notified after the lock is let go: a timing thread woken under it would
    // only block again on the lock, two more switches per trip that are the
    // harness's, not the connection's.
    near->onMessage = [&](ControlMessage) {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        arrived.notify_one();
    };
    auto k1 = benchKey(), k2 = benchKey();
    near->start();
    far->start();
    near->activateEncryption(k1, k2, 1, 2, {});
    far->activateEncryption(k2, k1, 2, 1, {});
    auto trip = [&](int i) {
        near->send(echo);
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return count > i; });
    };
    for (int i = 0; i < kWarmUpTrips; ++i) trip(i);
    Trips trips;
    trips.micros.reserve(kTrips);
    auto operations = nearStream->operations.load() + farStream->operations.load();
    auto switches = contextSwitches();
    auto allocated = allocations();
    for (int i = kWarmUpTrips; i < kWarmUpTrips + kTrips; ++i) {
        auto start = std::chrono::steady_clock::now();
        trip(i);
        trips.micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    trips.allocations = allocations() - allocated;
    trips.contextSwitches = contextSwitches() - switches;
    trips.streamOperations =
        nearStream->operations.load() + farStream->operations.load() - operations;
    near->cancel();
    far->cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    runtime.stop();
    std::sort(trips.micros.begin(), trips.micros.end());
    return trips;
}

// --- the host's road --------------------------------------------------------
//
// The same sealed trip over TCP on loopback with the host's end as the host
// runs it: its connection dialed by the platform's connector, its pairing
// session's queue made beside it, and each message handed from that queue to
// a main actor on a thread of its own, which answers through the session's
// queue. The other end is a receiver's connection on the accepted socket.
// Besides the percentiles and context switches it reports the host's thread
// changes per trip: from the thread that read the frame to the session's hop,
// to the main actor, and back to the thread that seals and writes the answer
// (two when the read, the hop and the write share one thread).
struct HostRoadTrips {
    Trips trips;
    double hostThreadChanges = 0;
};

HostRoadTrips hostRoadTrip(const ControlMessage& echo) {
    IoRuntime runtime(2);
    std::promise<std::shared_ptr<ControlStream>> accepted;
    auto listener =
        ControlListener::listen(runtime.context(), "127.0.0.1", 0,
                                [&](std::shared_ptr<ControlStream> stream, ControlEndpoint) {
                                    accepted.set_value(std::move(stream));
                                });
    IoReceiverConnector connector(runtime, nullptr, nullptr, nullptr);
    ControlConnectionRequest request;
    request.endpoint = NetworkEndpoint{HostPortEndpoint{"127.0.0.1", listener->port()}};
    auto host = connector.open(request);
    auto sessionQueue = connector.makePairingQueue(*host);
    AsioMainActor mainActor;
    std::thread mainThread([&] { mainActor.run(); });
    std::atomic<std::uint64_t> threadChanges{0};
    std::weak_ptr<ControlConnection> weakHost = host;
    host->onMessage = [&, weakHost](ControlMessage m) {
        const auto reader = std::this_thread::get_id();
        sessionQueue->post([&, weakHost, reader, m = std::move(m)] {
            const auto hop = std::this_thread::get_id();
            mainActor.post([&, weakHost, reader, hop, m] {
                const auto main = std::this_thread::get_id();
                sessionQueue->post([&, weakHost, reader, hop, main, m] {
                    const auto writer = std::this_thread::get_id();
                    threadChanges.fetch_add(
                        (reader != hop ? 1 : 0) + (hop != main ? 1 : 0) + (main != writer ? 1 : 0),
                        std::memory_order_relaxed);
                    if (auto self = weakHost.lock()) self->send(m);
                });
            });
        });
    };
    host->start();
    auto receiverStream = accepted.get_future().get();
    ControlConnection::Options options;
    options.timeouts.heartbeatInterval = std::nullopt;
    auto receiver = ControlConnection::wrap(runtime, receiverStream, options);
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
    receiver->onMessage = [&](ControlMessage) {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        arrived.notify_one();
    };
    auto k1 = benchKey(), k2 = benchKey();
    receiver->start();
    host->activateEncryption(k1, k2, 1, 2, {});
    receiver->activateEncryption(k2, k1, 2, 1, {});
    auto trip = [&](int i) {
        receiver->send(echo);
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return count > i; });
    };
    for (int i = 0; i < kWarmUpTrips; ++i) trip(i);
    HostRoadTrips result;
    auto& trips = result.trips;
    trips.micros.reserve(kTrips);
    const auto changesBefore = threadChanges.load();
    auto switches = contextSwitches();
    auto allocated = allocations();
    for (int i = kWarmUpTrips; i < kWarmUpTrips + kTrips; ++i) {
        auto start = std::chrono::steady_clock::now();
        trip(i);
        trips.micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    trips.allocations = allocations() - allocated;
    trips.contextSwitches = contextSwitches() - switches;
    result.hostThreadChanges =
        static_cast<double>(threadChanges.load() - changesBefore) / static_cast<double>(kTrips);
    host->cancel();
    receiver->cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    mainActor.quit();
    mainThread.join();
    listener->close();
    runtime.stop();
    std::sort(trips.micros.begin(), trips.micros.end());
    return result;
}

void HostRoadRoundTrip(benchmark::State& state) {
    auto echo = roundTripMessage(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto road = hostRoadTrip(echo);
        const double perTrip = 1.0 / kTrips;
        state.counters["p50_us"] = road.trips.percentile(50);
        state.counters["p99_us"] = road.trips.percentile(99);
        state.counters["csw_per_trip"] = static_cast<double>(road.trips.contextSwitches) * perTrip;
        state.counters["allocs_per_msg"] =
            static_cast<double>(road.trips.allocations) * perTrip / 4;
        state.counters["host_thread_changes_per_trip"] = road.hostThreadChanges;
    }
    state.SetLabel(std::string(kRoundTripNames[state.range(0)]) +
                   ", TCP, dialed host end with a main actor");
}
BENCHMARK(HostRoadRoundTrip)
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void SealedRoundTrip(benchmark::State& state) {
    auto kind = static_cast<int>(state.range(0));
    auto echo = roundTripMessage(kind);
    auto frameSize = sealedFrameSize(echo);
    for (auto _ : state) {
        const double perTrip = 1.0 / kTrips;
        std::optional<Trips> bare, sealed;
        if (runs("bare")) {
            bare = bareEcho(frameSize);
            state.counters["bare_p50_us"] = bare->percentile(50);
            state.counters["bare_p99_us"] = bare->percentile(99);
            state.counters["bare_calls_per_trip"] =
                static_cast<double>(bare->streamOperations) * perTrip;
            state.counters["bare_csw_per_trip"] =
                static_cast<double>(bare->contextSwitches) * perTrip;
        }
        if (runs("sealed")) {
            sealed = sealedRoundTrip(echo, static_cast<std::size_t>(state.range(1)));
            state.counters["p50_us"] = sealed->percentile(50);
            state.counters["p99_us"] = sealed->percentile(99);
            state.counters["stream_ops_per_trip"] =
                static_cast<double>(sealed->streamOperations) * perTrip;
            state.counters["csw_per_trip"] = static_cast<double>(sealed->contextSwitches) * perTrip;
            state.counters["allocs_per_msg"] =
                static_cast<double>(sealed->allocations) * perTrip / 4;
        }
        if (bare && sealed) {
            state.counters["p50_ratio"] = sealed->percentile(50) / bare->percentile(50);
            state.counters["p99_ratio"] = sealed->percentile(99) / bare->percentile(99);
        }
    }
    state.SetLabel(std::string(kRoundTripNames[kind]) + ", " + std::to_string(frameSize) +
                   "-byte frame, " + std::to_string(state.range(1)) + " pool thread(s)");
}
BENCHMARK(SealedRoundTrip)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorvel
