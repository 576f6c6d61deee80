// The datagram sender's socket and pacing, on loopback into a receiver that
// drains its socket on a thread of its own.
//
// BM_LoopbackBatches vs BM_LoopbackOneSendEach: packets per second of 1,200-
// byte packets through the sender's sink as sendmmsg batches of 12 against
// one datagram per call; the ratio of their items/s is the batching gain
// (target at least 1.3x).
//
// BM_PacingAccuracy: the real sender on a real serial queue sends delta
// frames of 60 packets; after each batch but the frame's last, the measured
// wait until the next batch divided by the wait the sender computes,
// min(pacingDelay(bytes, rate, elapsed), 2 ms), is averaged ("wait ratio",
// target 0.9 to 1.1) at 10 and 30 Mbit/s.
//
// BM_FrameHandOver: the submitting thread's CPU time to hand 60-packet key
// frames to the real sender on a real serial queue (into a sink that takes
// every datagram at once), packet by packet (0) against whole frames (1);
// the ratio of their CPU times per frame is what one hop per frame saves.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/video/video_packetizer.hpp"
#include "tests/core/video/video_test_support.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"
#include "transport/video/udp_video_datagram_sink.hpp"
#include "transport/video/video_datagram_sender.hpp"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

// A UDP socket on 127.0.0.1 whose thread reads everything that arrives.
class DrainingReceiver {
public:
    DrainingReceiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        int buffer = 8 * 1024 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { drain(); });
    }
    ~DrainingReceiver() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    std::uint64_t received() const { return received_.load(); }

private:
    void drain() {
        constexpr int kBatch = 64;
        std::vector<std::uint8_t> buffers(kBatch * 2048);
        std::vector<iovec> pieces(kBatch);
        std::vector<mmsghdr> messages(kBatch);
        for (int i = 0; i < kBatch; ++i) {
            pieces[i] = {buffers.data() + i * 2048, 2048};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        while (!stop_) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0) continue;
            const int got = ::recvmmsg(fd_, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
            if (got > 0) received_ += static_cast<std::uint64_t>(got);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> received_{0};
    std::thread thread_;
};

std::vector<VideoPacket> deltaFramePackets(std::size_t count) {
    test::VideoStreamFixture stream;
    VideoPacketizer packetizer(1200, false, 33'554'432);
    return packetizer.packetize(Bytes(count * 1152 - 16, 0x33), stream.streamID, 1, 1,
                                VideoCodec::hevc, false, stream.authenticator);
}

std::vector<VideoDatagramParts> partsOf(const std::vector<VideoPacket>& packets,
                                        std::vector<Bytes>& headers) {
    headers.clear();
    for (const auto& packet : packets) {
        const auto header = packet.header.encoded();
        headers.emplace_back(header.begin(), header.end());
    }
    std::vector<VideoDatagramParts> parts;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        parts.push_back({headers[i], packets[i].payload, packets[i].authenticationTag});
    }
    return parts;
}

bool isBackpressure(std::error_code error) {
    return error == std::errc::resource_unavailable_try_again ||
           error == std::errc::no_buffer_space;
}

// Sends the frame's datagrams through the sink in batches of `batchSize`,
// going on after backpressure with what did not leave.
void sendThroughSink(benchmark::State& state, std::size_t batchSize) {
    DrainingReceiver receiver;
    asio::io_context context;
    auto sink = UdpVideoDatagramSink::create(context, "127.0.0.1", receiver.port(),
                                             TransportParameters::udp(ConnectionPolicy::automatic));
    sink->start();
    const auto packets = deltaFramePackets(VideoDatagramSender::kMaximumBatch);
    std::vector<Bytes> headers;
    const auto parts = partsOf(packets, headers);
    std::uint64_t retries = 0;
    for (auto _ : state) {
        std::span<const VideoDatagramParts> rest(parts);
        while (!rest.empty()) {
            const auto outcome = sink->sendBatch(rest.first(std::min(batchSize, rest.size())));
            rest = rest.subspan(outcome.sent);
            if (outcome.error && !isBackpressure(outcome.error)) {
                state.SkipWithError(outcome.error.message().c_str());
                return;
            }
            if (outcome.error) ++retries;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * parts.size()));
    state.counters["backpressure/iter"] =
        static_cast<double>(retries) / static_cast<double>(state.iterations());
    sink->cancel();
}

// The same socket and code; only the batch differs, so the ratio is what
// batching saves. Items/s count the sending thread's CPU time: on a loaded
// machine wall time mostly measures the wait for a core.
void BM_LoopbackBatches(benchmark::State& state) {
    sendThroughSink(state, VideoDatagramSender::kMaximumBatch);
}
BENCHMARK(BM_LoopbackBatches);

void BM_LoopbackOneSendEach(benchmark::State& state) {
    sendThroughSink(state, 1);
}
BENCHMARK(BM_LoopbackOneSendEach);

// Forwards to the real sink and notes when each batch began and ended.
class TimedSink final : public VideoDatagramSink {
public:
    struct Batch {
        Clock::time_point begin, end;
        std::size_t bytes = 0;
    };
    explicit TimedSink(std::shared_ptr<VideoDatagramSink> inner) : inner_(std::move(inner)) {}
    void start() override { inner_->start(); }
    VideoDatagramBatchOutcome sendBatch(std::span<const VideoDatagramParts> batch) override {
        Batch noted{Clock::now(), {}, 0};
        const auto outcome = inner_->sendBatch(batch);
        noted.end = Clock::now();
        for (std::size_t i = 0; i < outcome.sent; ++i) noted.bytes += batch[i].size();
        std::lock_guard guard(lock_);
        batches_.push_back(noted);
        return outcome;
    }
    void waitWritable(std::function<void(std::error_code)> ready) override {
        inner_->waitWritable(std::move(ready));
    }
    void cancel() override { inner_->cancel(); }
    std::vector<Batch> take() {
        std::lock_guard guard(lock_);
        return std::exchange(batches_, {});
    }

private:
    std::shared_ptr<VideoDatagramSink> inner_;
    std::mutex lock_;
    std::vector<Batch> batches_;
};

void BM_PacingAccuracy(benchmark::State& state) {
    const std::int64_t target = state.range(0);
    DrainingReceiver receiver;
    IoRuntime runtime;
    auto sink = std::make_shared<TimedSink>(
        UdpVideoDatagramSink::create(runtime.context(), "127.0.0.1", receiver.port(),
                                     TransportParameters::udp(ConnectionPolicy::automatic)));
    auto queue = runtime.makeQueue("app.quorvel.video.sender");
    auto sender = VideoDatagramSender::create(queue, sink, target);
    sender->start();
    auto packets = deltaFramePackets(60);
    const std::int64_t rate = VideoDatagramSender::pacingRate(target);
    double ratioSum = 0;
    std::uint64_t gaps = 0;
    std::uint64_t sequence = 0;
    for (auto _ : state) {
        ++sequence;
        for (auto packet : packets) {
            packet.header.frameSequence = sequence;
            sender->send(std::move(packet));
        }
        // The frame is done once its last batch left and the queue is idle.
        std::vector<TimedSink::Batch> batches;
        while (batches.size() < 5) {
            auto more = sink->take();
            batches.insert(batches.end(), more.begin(), more.end());
            if (batches.size() < 5) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        for (std::size_t i = 0; i + 1 < batches.size(); ++i) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                batches[i].end - batches[i].begin);
            const std::uint64_t computed = std::min<std::uint64_t>(
                VideoDatagramSender::pacingDelay(static_cast<std::int64_t>(batches[i].bytes), rate,
                                                 static_cast<std::uint64_t>(elapsed.count())),
                VideoDatagramSender::kMaximumPacingWait.count());
            const auto measured = std::chrono::duration_cast<std::chrono::nanoseconds>(
                batches[i + 1].begin - batches[i].end);
            if (computed == 0) continue;
            ratioSum += static_cast<double>(measured.count()) / static_cast<double>(computed);
            ++gaps;
        }
        // The wait after the last batch: the next frame starts clean.
        std::this_thread::sleep_for(VideoDatagramSender::kMaximumPacingWait * 2);
    }
    state.counters["wait ratio"] = gaps ? ratioSum / static_cast<double>(gaps) : 0;
    state.counters["Mbit/s"] = static_cast<double>(target) / 1e6;
    sender->cancel();
    runtime.stop();
}
// Takes every datagram at once and counts them.
class CountingSink final : public VideoDatagramSink {
public:
    void start() override {}
    VideoDatagramBatchOutcome sendBatch(std::span<const VideoDatagramParts> batch) override {
        sent_ += batch.size();
        return {batch.size(), {}};
    }
    void waitWritable(std::function<void(std::error_code)> ready) override { ready({}); }
    void cancel() override {}
    std::uint64_t sent() const { return sent_.load(); }

private:
    std::atomic<std::uint64_t> sent_{0};
};

void BM_FrameHandOver(benchmark::State& state) {
    const bool whole = state.range(0) != 0;
    IoRuntime runtime;
    auto sink = std::make_shared<CountingSink>();
    auto queue = runtime.makeQueue("app.quorvel.video.sender");
    auto sender = VideoDatagramSender::create(queue, sink, 30'000'000);
    sender->start();
    test::VideoStreamFixture stream;
    VideoPacketizer packetizer(1200, false, 33'554'432);
    // Four frames at a time stay within the backlog, so none is dropped.
    constexpr std::uint64_t kFrames = 4;
    std::vector<std::vector<VideoPacket>> frames(kFrames);
    std::uint64_t sequence = 0;
    std::uint64_t expected = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& frame : frames) {
            ++sequence;
            frame = packetizer.packetize(Bytes(60 * 1152 - 16, 0x33), stream.streamID, sequence,
                                         sequence, VideoCodec::hevc, true, stream.authenticator);
        }
        state.ResumeTiming();
        for (const auto& frame : frames) {
            if (whole) {
                sender->sendFrame(frame);
            } else {
                for (const auto& packet : frame) sender->send(packet);
            }
            expected += frame.size();
        }
        while (sink->sent() < expected) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
    sender->cancel();
    runtime.stop();
}
BENCHMARK(BM_FrameHandOver)->Arg(0)->Arg(1);

BENCHMARK(BM_PacingAccuracy)->Arg(10'000'000)->Arg(30'000'000)->UseRealTime()->Iterations(200);

}  // namespace
