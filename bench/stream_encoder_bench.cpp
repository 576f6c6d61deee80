// The encoder road of one stream at 1920 × 1080 and 2732 × 2048, libx264 at
// zero latency (ultrafast, veryfast): 300 test-pattern frames after a warm-up,
// each submitted once the previous one came out, timed from submit to output
// (p50, p99, their ratio), and in the same run the host's own work on each
// encoded frame (numbering, access unit, seal, packetize, hand-off to the
// sender) against the encode time. The Annex B split and the colour conversion
// run inside the encoder and are reported apart (swscale's single-threaded
// conversion and the encoder's own sliced one, in the same run); so are the
// gate's drops.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/video/annex_b_access_unit_builder.hpp"
#include "core/video/stream_identifier.hpp"
#include "hostkit/video/asio_dedicated_thread_task_runner.hpp"
#include "hostkit/video/libavcodec_low_latency_video_encoder.hpp"
#include "hostkit/video/swscale_frame_converter.hpp"
#include "hostkit/video/test_pattern_painter.hpp"
#include "transport/video/host_stream_session.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Wraps the real encoder and times what the session does with each output.
class TimedEncoder final : public VideoEncoding {
public:
    explicit TimedEncoder(std::shared_ptr<LowLatencyVideoEncoder> inner)
        : inner_(std::move(inner)) {
        inner_->onEncodedFrame = [this](EncodedFrame frame) {
            const auto began = Clock::now();
            if (onEncodedFrame) onEncodedFrame(std::move(frame));
            const auto ended = Clock::now();
            std::lock_guard lock(mutex);
            hostMicroseconds.push_back(microseconds(ended - began));
            outputs++;
            outputAt = ended;
            changed.notify_all();
        };
        inner_->onError = [this](Failure failure) {
            if (onError) onError(std::move(failure));
        };
        inner_->onInputFrameDropped = [this] { ++drops; };
    }
    void encode(VideoSampleBuffer sample, bool force) override {
        inner_->encode(std::move(sample), force);
    }
    void updateBitrate(std::int64_t b) override { inner_->updateBitrate(b); }
    void updateExpectedFrameRate(int f) override { inner_->updateExpectedFrameRate(f); }
    void shutdown() override { inner_->shutdown(); }
    bool isHardwareAccelerated() const override { return inner_->isHardwareAccelerated(); }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<double> hostMicroseconds;
    std::size_t outputs = 0;
    Clock::time_point outputAt;
    int drops = 0;
    std::shared_ptr<LowLatencyVideoEncoder> inner_;
};

class FeedingCapture final : public DisplayCapturing {
public:
    void start(std::uint32_t, int, int, int, bool, bool) override {}
    void update(int, double) override {}
    void updateCursorVisibility(bool) override {}
    void stop() override {}
    void waitForCompleteFrame(std::chrono::nanoseconds, CancellationFlag,
                              std::function<void(bool)> done) override {
        done(true);
    }
};

class CountingSender final : public VideoPacketSending {
public:
    void start() override {}
    void send(VideoPacket) override { ++packets; }
    void cancel() override {}
    void updateTargetBitrate(std::int64_t) override {}
    std::size_t packets = 0;
};

class NoTimers final : public TaskRunner {
public:
    void post(std::function<void()>) override {}
    TaskHandle postDelayed(std::chrono::nanoseconds, std::function<void()>) override { return {}; }
    std::uint64_t now() const override { return 0; }
    bool runsTasksInCurrentSequence() const override { return false; }
};

void EncodeRoad(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto preset = state.range(2) == 0 ? LowLatencyVideoEncoder::Preset::ultrafast
                                            : LowLatencyVideoEncoder::Preset::veryfast;
    constexpr int kWarmUp = 30;
    constexpr int kFrames = 300;
    // A few distinct pictures, so every frame has something to encode.
    std::vector<VideoSampleBuffer> pictures;
    for (std::uint32_t i = 0; i < 8; ++i) {
        auto pixels = std::make_shared<Bytes>(static_cast<std::size_t>(width) * height * 4);
        TestPatternPainter::paint(pixels->data(), width, height, width * 4, i, i * 16'666'667ull);
        pictures.push_back({pixels, PixelFormat::bgra, width, height, width * 4,
                            MediaTime::fromNanoseconds(i), 0});
    }
    for (auto _ : state) {
        LowLatencyVideoEncoder::Configuration c;
        c.width = width;
        c.height = height;
        c.framesPerSecond = 60;
        c.averageBitrate = 20'000'000;
        c.codec = VideoCodec::h264;
        c.backend = LowLatencyVideoEncoder::Backend::software;
        c.preset = preset;
        auto encoder = std::make_shared<TimedEncoder>(std::make_shared<LowLatencyVideoEncoder>(
            c, std::make_shared<AsioDedicatedThreadTaskRunner>("quorvel.encoder")));
        auto capture = std::make_shared<FeedingCapture>();
        auto sender = std::make_shared<CountingSender>();
        const Bytes token(16, 0x5a);
        HostStreamSession::Parts parts{capture, [&](const auto&) { return encoder; }, sender,
                                       std::make_shared<NoTimers>()};
        ReceiverDescriptor receiver;
        auto session = HostStreamSession::create(
            receiver, {1, DisplayMode{width, height, 1.0, 60}}, parts, SymmetricKey(Bytes(32, 7)),
            token, StreamIdentifier::make(token), std::make_shared<VideoFrameSequenceSource>(),
            20'000'000, VideoCodec::h264, false);
        session->start();
        std::vector<double> encodeMicroseconds;
        for (int i = 0; i < kWarmUp + kFrames; ++i) {
            std::size_t before;
            {
                std::lock_guard lock(encoder->mutex);
                before = encoder->outputs;
            }
            const auto submitted = Clock::now();
            capture->onSampleBuffer(pictures[static_cast<std::size_t>(i) % pictures.size()]);
            std::unique_lock lock(encoder->mutex);
            encoder->changed.wait(lock, [&] { return encoder->outputs > before; });
            if (i >= kWarmUp)
                encodeMicroseconds.push_back(microseconds(encoder->outputAt - submitted));
        }
        session->stop();
        std::vector<double> host(encoder->hostMicroseconds.end() - kFrames,
                                 encoder->hostMicroseconds.end());
        const double p50 = percentile(encodeMicroseconds, 0.5);
        const double p99 = percentile(encodeMicroseconds, 0.99);
        double hostMean = 0, encodeMean = 0;
        for (double v : host) hostMean += v / kFrames;
        for (double v : encodeMicroseconds) encodeMean += v / kFrames;
        state.counters["submit_to_output_p50_us"] = p50;
        state.counters["submit_to_output_p99_us"] = p99;
        state.counters["p99_over_p50"] = p99 / p50;
        state.counters["host_overhead_mean_us"] = hostMean;
        state.counters["host_overhead_pct_of_encode"] = 100.0 * hostMean / (encodeMean - hostMean);
        state.counters["gate_drops"] = encoder->drops;
        state.counters["packets_per_frame"] =
            static_cast<double>(sender->packets) / (kWarmUp + kFrames);
    }
}
BENCHMARK(EncodeRoad)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({2732, 2048, 0})
    ->Args({2732, 2048, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The colour conversion the encoder does before each frame, BGRA to NV12 at
// BT.709 limited range, as swscale does it on one thread: the reference the
// encoder's own conversion is held against.
void ColourConversion(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    Bytes bgra(static_cast<std::size_t>(width) * height * 4);
    TestPatternPainter::paint(bgra.data(), width, height, width * 4, 1, 2);
    Bytes nv12(static_cast<std::size_t>(width) * height * 3 / 2);
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_NV12,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    const std::uint8_t* src[4] = {bgra.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {width * 4, 0, 0, 0};
    std::uint8_t* dst[4] = {nv12.data(), nv12.data() + static_cast<std::size_t>(width) * height,
                            nullptr, nullptr};
    const int dstStride[4] = {width, width, 0, 0};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, height, dst, dstStride);
        benchmark::DoNotOptimize(nv12.data());
    }
    sws_freeContext(sws);
}
BENCHMARK(ColourConversion)
    ->Args({1920, 1080})
    ->Args({2732, 2048})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The same conversion as the encoder now runs it: a picture of the codec's
// size through the capture's own converter, cut into bands that its threads
// convert side by side (the third argument; 0 is the encoder's own count). Its
// time over ColourConversion's is the ratio.
void SlicedColourConversion(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int threads = state.range(2) == 0 ? SwscaleFrameConverter::defaultThreadCount()
                                            : static_cast<int>(state.range(2));
    auto pixels = std::make_shared<Bytes>(static_cast<std::size_t>(width) * height * 4);
    TestPatternPainter::paint(pixels->data(), width, height, width * 4, 1, 2);
    const VideoSampleBuffer sample{pixels, PixelFormat::bgra, width, height, width * 4, {}, 0};
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_NV12;
    av_frame_get_buffer(frame, 0);
    SwscaleFrameConverter converter(threads);
    for (auto _ : state) {
        converter.convert(sample, frame);
        benchmark::DoNotOptimize(frame->data[0]);
    }
    state.counters["threads"] = threads;
    av_frame_free(&frame);
}
BENCHMARK(SlicedColourConversion)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 8})
    ->Args({2732, 2048, 0})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The Annex B split of one key frame's worth of NAL units.
void AnnexBSplit(benchmark::State& state) {
    Bytes stream = {0, 0,    0,    1,    0x67, 0x42, 0, 0x1e, 0, 0,   0,
                    1, 0x68, 0xce, 0x38, 0x80, 0,    0, 0,    1, 0x65};
    stream.resize(static_cast<std::size_t>(state.range(0)), 0x5a);
    AnnexBAccessUnitBuilder builder(VideoCodec::h264);
    EncodedAccessUnit unit;
    for (auto _ : state) {
        if (builder.build(stream, true, unit)) state.SkipWithError("not an access unit");
        benchmark::DoNotOptimize(unit.sampleData.data());
    }
}
BENCHMARK(AnnexBSplit)->Arg(60'000)->Arg(400'000)->Unit(benchmark::kMicrosecond);

}  // namespace
