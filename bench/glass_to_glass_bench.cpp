// Glass to glass on the loopback road, 1280 × 720 and 1920 × 1080 at 60 Hz,
// H.264 and HEVC, and the largest tablet's 2732 × 2048 in H.264: the test
// pattern is painted on a software display 60 times a second, captured and
// encoded by a stream session (libx264 or libx265 at zero latency), sealed,
// packetized and sent over UDP to the simulated receiver, which decodes every
// frame. Latency is the end of the decode at the receiver minus the capture
// time, both on CLOCK_MONOTONIC, over 5 s after a 1 s warm-up: p50 and p99,
// the encode (submit to output) and decode p50 of the same run, and the drops
// on the way (encoder gate, receiver, packets). Beside them the frames the
// receiver decoded per second of the window, and the resident memory of the
// process at its end (host and simulated receiver together, so at most the
// host's own plus the receiver's). The largest size's goal, on 8 CPUs: at
// least 58 frames a second delivered, p50 within 33 ms, 250 MB.
// Target: glass-to-glass p50 within encode p50 + decode p50 + one frame
// interval (the counter "target_ratio" ≤ 1).

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/video/stream_identifier.hpp"
#include "hostkit/video/asio_dedicated_thread_task_runner.hpp"
#include "hostkit/video/display_capture_source.hpp"
#include "hostkit/video/libavcodec_low_latency_video_encoder.hpp"
#include "hostkit/video/software_framebuffer_capture_backend.hpp"
#include "tools/receiver-sim/video/simulated_video_receiver.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"
#include "transport/video/host_stream_session.hpp"
#include "transport/video/udp_video_datagram_sink.hpp"
#include "transport/video/video_datagram_sender.hpp"

namespace {

using namespace quorvel;
using namespace std::chrono_literals;

constexpr std::uint32_t kDisplay = 2;
constexpr double kFrameIntervalMilliseconds = 1000.0 / 60.0;

std::uint64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(now.tv_nsec);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// VmRSS of this process in MB, or 0 when /proc does not say.
double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Runs `read` on the queue and waits for it: the receiver's counters live there.
template <typename Read>
auto onQueue(TaskRunner& queue, Read read) {
    std::promise<decltype(read())> result;
    queue.post([&] { result.set_value(read()); });
    return result.get_future().get();
}

// The real encoder, timed from submit to output per frame (by its capture
// time, which the frame carries through), with the gate's drops counted.
class TimedEncoder final : public VideoEncoding {
public:
    explicit TimedEncoder(std::shared_ptr<LowLatencyVideoEncoder> inner)
        : inner_(std::move(inner)) {
        inner_->onEncodedFrame = [this](EncodedFrame frame) {
            {
                std::lock_guard lock(mutex_);
                auto found = submitted_.find(frame.presentationTime.value);
                if (found != submitted_.end()) {
                    if (measuring)
                        encodeMilliseconds.push_back(
                            static_cast<double>(monotonicNanoseconds() - found->second) / 1e6);
                    submitted_.erase(submitted_.begin(), std::next(found));
                }
            }
            if (onEncodedFrame) onEncodedFrame(std::move(frame));
        };
        inner_->onError = [this](Failure failure) {
            if (onError) onError(std::move(failure));
        };
        inner_->onInputFrameDropped = [this] {
            if (measuring) ++gateDrops;
            if (onInputFrameDropped) onInputFrameDropped();
        };
    }
    void encode(VideoSampleBuffer sample, bool force) override {
        {
            std::lock_guard lock(mutex_);
            submitted_[sample.presentationTime.value] = monotonicNanoseconds();
        }
        inner_->encode(std::move(sample), force);
    }
    void updateBitrate(std::int64_t b) override { inner_->updateBitrate(b); }
    void updateExpectedFrameRate(int f) override { inner_->updateExpectedFrameRate(f); }
    void shutdown() override { inner_->shutdown(); }
    bool isHardwareAccelerated() const override { return inner_->isHardwareAccelerated(); }

    std::vector<double> takeEncodeTimes() {
        std::lock_guard lock(mutex_);
        return std::move(encodeMilliseconds);
    }

    std::atomic<bool> measuring{false};
    std::atomic<int> gateDrops{0};

private:
    std::shared_ptr<LowLatencyVideoEncoder> inner_;
    std::mutex mutex_;
    std::map<std::int64_t, std::uint64_t> submitted_;
    std::vector<double> encodeMilliseconds;
};

void GlassToGlass(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const VideoCodec codec = state.range(2) == 0 ? VideoCodec::h264 : VideoCodec::hevc;
    const std::int64_t bitrate = 20'000'000;
    const DisplayMode mode{width, height, 1.0, 60};

    for (auto _ : state) {
        IoRuntime runtime(2);
        const SymmetricKey videoKey(Bytes(32, 0x5c));
        SimulatedVideoReceiver::Options options;
        options.receiver = DeviceID::random();
        options.videoKey = videoKey;
        options.capabilities.nativeWidth = width;
        options.capabilities.nativeHeight = height;
        options.capabilities.maximumRefreshRate = 60;
        options.capabilities.supportsHEVC = true;
        options.expectedRemoteHost = "127.0.0.1";
        options.decodes = true;
        std::mutex lock;
        std::optional<ControlMessage::ReceiverReady> ready;
        auto receiverQueue = runtime.makeQueue("bench.receiver");
        auto receiver = SimulatedVideoReceiver::create(
            runtime.context(), receiverQueue, options, [&](ControlMessage message) {
                std::lock_guard guard(lock);
                if (const auto* r = message.getIf<ControlMessageKind::receiverReady>()) ready = *r;
            });
        std::atomic<bool> measuring{false};
        std::vector<double> glass;
        std::vector<double> decode;
        receiver->onFrameDecoded = [&](const SimulatedVideoReceiver::DecodedFrameTiming& t) {
            if (!measuring || t.decodedNanoseconds < t.captureNanoseconds) return;
            std::lock_guard guard(lock);
            glass.push_back(static_cast<double>(t.decodedNanoseconds - t.captureNanoseconds) / 1e6);
            decode.push_back(t.decodeMilliseconds);
        };
        if (receiver->start()) {
            state.SkipWithError("the simulated receiver could not open its port");
            return;
        }
        const Bytes token = [&] {
            std::lock_guard guard(lock);
            return ready->videoSessionToken;
        }();
        receiver->handleControlMessage(
            ControlMessage::make<ControlMessageKind::streamConfiguration>(
                StreamConfiguration{Uuid::random(), options.receiver, mode, codec, bitrate,
                                    receiver->videoPort(), token, VideoColorMode::sdr}));

        auto display = std::make_shared<SoftwareTestPatternDisplay>(kDisplay, width, height);
        auto capture = DisplayCaptureSource::create(
            std::make_shared<SoftwareFramebufferCaptureBackend>(display),
            runtime.makeQueue("app.quorvel.capture.samples"));
        auto sink =
            UdpVideoDatagramSink::create(runtime.context(), "127.0.0.1", receiver->videoPort(),
                                         TransportParameters::udp(ConnectionPolicy::automatic));
        auto sender = VideoDatagramSender::create(runtime.makeQueue("bench.sender"), sink, bitrate);
        LowLatencyVideoEncoder::Configuration c;
        c.width = width;
        c.height = height;
        c.framesPerSecond = 60;
        c.averageBitrate = bitrate;
        c.codec = codec;
        c.backend = LowLatencyVideoEncoder::Backend::software;
        auto encoder = std::make_shared<TimedEncoder>(std::make_shared<LowLatencyVideoEncoder>(
            c, std::make_shared<AsioDedicatedThreadTaskRunner>("quorvel.encoder")));
        HostStreamSession::Parts parts{capture, [&](const auto&) { return encoder; }, sender,
                                       runtime.makeQueue("bench.timers")};
        ReceiverDescriptor descriptor;
        descriptor.id = options.receiver;
        auto session = HostStreamSession::create(
            descriptor, {kDisplay, mode}, parts, videoKey, token, StreamIdentifier::make(token),
            std::make_shared<VideoFrameSequenceSource>(), bitrate, codec, false);
        try {
            session->start();
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }

        // The painter: one new picture every frame interval.
        std::atomic<bool> painting{true};
        std::thread painter([&] {
            auto next = std::chrono::steady_clock::now();
            for (std::uint32_t frame = 0; painting; ++frame) {
                display->paint(frame, monotonicNanoseconds());
                next += std::chrono::microseconds(16'667);
                std::this_thread::sleep_until(next);
            }
        });
        std::this_thread::sleep_for(1s);
        const auto droppedBefore =
            onQueue(*receiverQueue, [&] { return receiver->counters().framesDropped; });
        measuring = true;
        encoder->measuring = true;
        const std::uint64_t windowBegins = monotonicNanoseconds();
        std::this_thread::sleep_for(5s);
        measuring = false;
        encoder->measuring = false;
        const double windowSeconds =
            static_cast<double>(monotonicNanoseconds() - windowBegins) / 1e9;
        const double resident = residentMegabytes();
        painting = false;
        painter.join();
        session->stop();
        sender->cancel();
        const auto counters = onQueue(*receiverQueue, [&] {
            receiver->cancel();
            return receiver->counters();
        });

        const auto encode = encoder->takeEncodeTimes();
        std::lock_guard guard(lock);
        const double encodeP50 = percentile(encode, 0.5);
        const double decodeP50 = percentile(decode, 0.5);
        const double glassP50 = percentile(glass, 0.5);
        state.counters["g2g_p50_ms"] = glassP50;
        state.counters["g2g_p99_ms"] = percentile(glass, 0.99);
        state.counters["encode_p50_ms"] = encodeP50;
        state.counters["decode_p50_ms"] = decodeP50;
        state.counters["frames"] = static_cast<double>(glass.size());
        state.counters["delivered_fps"] = static_cast<double>(glass.size()) / windowSeconds;
        state.counters["rss_mb"] = resident;
        state.counters["gate_drops"] = encoder->gateDrops.load();
        state.counters["receiver_drops"] =
            static_cast<double>(counters.framesDropped - droppedBefore);
        state.counters["packets_lost"] = static_cast<double>(counters.packetsLost);
        state.counters["target_ratio"] =
            glassP50 / (encodeP50 + decodeP50 + kFrameIntervalMilliseconds);
    }
}

BENCHMARK(GlassToGlass)
    ->ArgNames({"width", "height", "hevc"})
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({2732, 2048, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
