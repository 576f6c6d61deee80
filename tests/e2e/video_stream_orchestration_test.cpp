// The model's video streams on the real road, without any display server:
// the software display backend makes the receiver's display, the stream
// session captures it and encodes with libx264, the datagram sender sends to
// the simulated receiver's video channel on loopback, and the receiver's
// confirmation activates the display. Every painted test-pattern frame
// arrives, in order, and the elementary stream the receiver kept decodes
// with an outside decoder (ffmpeg, where installed); a receiver that closes
// its video port is disconnected with the transport's error.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/model/video/host_video_stream_platform.hpp"
#include "app/model/video/video_stream_controller.hpp"
#include "app/platform/linux_video_platform.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "core/support/uuid.hpp"
#include "hostkit/display/software_virtual_display_bridge.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/video/display_capture_source.hpp"
#include "hostkit/video/libavcodec_low_latency_video_encoder.hpp"
#include "hostkit/video/libavcodec_video_decoder.hpp"
#include "hostkit/video/software_display_framebuffer_provider.hpp"
#include "hostkit/video/software_framebuffer_capture_backend.hpp"
#include "tests/e2e/video_road_rig.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

bool installed(const char* program) {
    const std::string check = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(check.c_str()) == 0;
}

// What a shell line prints, its standard error included.
std::string output(const std::string& line) {
    std::string printed;
    FILE* pipe = ::popen((line + " 2>&1").c_str(), "r");
    if (!pipe) return printed;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) printed += buffer;
    ::pclose(pipe);
    return printed;
}

TEST(VideoStreamOrchestration, TheSoftwareDisplaysPatternArrivesFrameForFrameWithoutAServer) {
    IoRuntime runtime;
    auto mainActor = std::make_shared<ManualTaskRunner>();

    // The platform a headless host picks where no X server answers, with
    // the test's own hand on the pattern.
    auto software = std::make_unique<SoftwareVirtualDisplayBridge>();
    SoftwareVirtualDisplayBridge* bridge = software.get();
    VirtualDisplayManager displays(*mainActor, std::move(software));
    auto framebuffers = std::make_shared<SoftwareDisplayFramebufferProvider>(
        [bridge](std::uint32_t displayID) { return bridge->display(displayID); });
    auto captureQueue = runtime.makeQueue("app.quorvel.capture.samples");
    auto sessions = std::make_shared<HostVideoStreamSessionFactory>(
        [framebuffers, captureQueue] {
            return DisplayCaptureSource::create(
                std::make_shared<SoftwareFramebufferCaptureBackend>(framebuffers), captureQueue);
        },
        [](const HostStreamSession::EncoderRequest& request) {
            return makeLowLatencyEncoder(request, LowLatencyVideoEncoder::Backend::software);
        },
        runtime.makeQueue("app.quorvel.stream.timers"));
    auto senders = std::make_shared<HostVideoSenderFactory>(runtime);
    const std::filesystem::path dump =
        std::filesystem::temp_directory_path() /
        ("qv-received-" + Uuid::random().lowercasedString() + ".h264");
    test::VideoRoadRig rig(
        runtime, mainActor,
        {VideoStreamPlatform{&displays, sessions, senders, nullptr}, nullptr, std::nullopt, dump});
    ASSERT_NO_FATAL_FAILURE(rig.start());
    const DeviceID id = rig.id();
    auto& controller = rig.controller;
    auto& cleanups = rig.cleanups;
    auto pumpUntil = [&](const std::function<bool()>& done) { return rig.pumpUntil(done); };

    controller->startVideoStream(id);
    ASSERT_TRUE(pumpUntil([&] { return displays.displays().contains(id); }));
    const auto display = bridge->display(displays.displays().at(id).displayID);
    ASSERT_TRUE(display);
    display->drawFrame(0);
    ASSERT_TRUE(pumpUntil([&] { return controller->isVideoActivated(id) || !cleanups.empty(); }));
    ASSERT_TRUE(cleanups.empty()) << cleanups.front();
    EXPECT_EQ(rig.statuses.front(), "연결 중");
    EXPECT_EQ(rig.statuses.back(), "확장 화면 사용 중");
    EXPECT_TRUE(controller->knownGoodSettings(id));
    const DisplayMode mode = controller->selectedDisplayMode(id).value();

    // Frame for frame: each painted frame reaches the receiver before the
    // next is painted. A completed frame alone does not tell: the capture may
    // still deliver the previous picture (a repeat while idle) after the
    // paint, so the wait decodes what arrived until it shows the new frame.
    auto patternOf = [](const auto& picture) {
        return SoftwareDisplayPattern::read(picture.bgra, picture.width, picture.height,
                                            picture.width * 4);
    };
    std::optional<std::uint32_t> latest;
    auto showsFrame = [&](std::uint64_t frame) {
        rig.watchPictures([&](const LibavcodecVideoDecoder::Picture& picture) {
            if (const auto reading = patternOf(picture)) latest = reading->frameIndex;
        });
        return latest == frame;
    };
    constexpr std::uint64_t kFrames = 12;
    for (std::uint64_t frame = 1; frame <= kFrames; ++frame) {
        display->drawFrame(frame);
        ASSERT_TRUE(pumpUntil([&] { return showsFrame(frame); })) << frame;
    }

    // A receiver statistics sample adapts the running stream.
    ReceiverStatistics statistics;
    statistics.framesEnqueued = 60;
    EXPECT_FALSE(controller->adaptStream(id, statistics, 1'000'000'000));
    EXPECT_NE(rig.rowStatus().find(" · "), std::string::npos) << rig.rowStatus();

    // The receiver closes its video port: the next frames are refused and the
    // session's error ends the receiver's connection with its text.
    auto& receiver = rig.receiver();
    rig.pump();
    const auto framesShown = receiver.frames().size();
    receiver.cancel();
    rig.pump();
    std::uint64_t next = kFrames + 1;
    ASSERT_TRUE(pumpUntil([&] {
        display->drawFrame(next++);
        return !cleanups.empty();
    }));
    EXPECT_EQ(cleanups.front().rfind("영상 전송 오류: ", 0), 0u) << cleanups.front();

    rig.endReceiver();
    ASSERT_TRUE(pumpUntil([&] { return !controller->isStreamCleanupInProgress(id); }));
    EXPECT_TRUE(displays.displays().empty());
    ASSERT_EQ(receiver.frames().size(), framesShown);
    EXPECT_EQ(receiver.counters().decodeErrors, 0u);
    LibavcodecVideoDecoder decoder(VideoCodec::h264);
    std::vector<std::uint32_t> shown;
    for (const auto& unit : receiver.frames()) {
        const auto result = decoder.decode(unit, true);
        if (!result.picture) continue;
        const auto reading = patternOf(*result.picture);
        ASSERT_TRUE(reading);
        if (shown.empty() || shown.back() != reading->frameIndex) {
            shown.push_back(reading->frameIndex);
        }
    }
    // The first pictures may show the empty display before frame 0 was
    // painted; from frame 0 on, every frame appears once, in order.
    while (!shown.empty() && shown.front() != 0) shown.erase(shown.begin());
    std::vector<std::uint32_t> expected;
    for (std::uint32_t frame = 0; frame <= kFrames; ++frame) expected.push_back(frame);
    EXPECT_EQ(shown, expected);

    // The stream as the receiver kept it is what the encoder made: an
    // outside decoder reads it whole, at the display's size.
    ASSERT_TRUE(std::filesystem::exists(dump));
    if (installed("ffprobe") && installed("ffmpeg")) {
        const std::string path = "'" + dump.string() + "'";
        EXPECT_EQ(output("ffprobe -v error -select_streams v:0 -show_entries "
                         "stream=codec_name,width,height -of csv=p=0 " +
                         path),
                  "h264," + std::to_string(mode.pixelWidth) + "," +
                      std::to_string(mode.pixelHeight) + "\n");
        EXPECT_EQ(output("ffmpeg -nostdin -v error -i " + path + " -f null -; echo status $?"),
                  "status 0\n");
        const std::string frames = output(
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=nb_read_frames -of csv=p=0 " +
            path);
        EXPECT_EQ(frames, std::to_string(receiver.frames().size()) + "\n");
    }
    std::filesystem::remove(dump);
}

// The software display's capture, except that its stop hangs until the test
// lets it go (a capture stuck in the display server, say).
class HangingStopCapture final : public DisplayCapturing,
                                 public std::enable_shared_from_this<HangingStopCapture> {
public:
    explicit HangingStopCapture(std::shared_ptr<DisplayCapturing> inner)
        : inner_(std::move(inner)) {}

    void start(std::uint32_t displayID, int width, int height, int framesPerSecond, bool useHDR,
               bool showsCursor) override {
        std::weak_ptr<HangingStopCapture> weak = weak_from_this();
        inner_->onSampleBuffer = [weak](VideoSampleBuffer sample) {
            auto self = weak.lock();
            if (self && self->onSampleBuffer) self->onSampleBuffer(std::move(sample));
        };
        inner_->onStop = [weak](std::optional<Failure> failure) {
            auto self = weak.lock();
            if (self && self->onStop) self->onStop(std::move(failure));
        };
        inner_->start(displayID, width, height, framesPerSecond, useHDR, showsCursor);
    }
    void update(int framesPerSecond, double scale) override {
        inner_->update(framesPerSecond, scale);
    }
    void updateCursorVisibility(bool showsCursor) override {
        inner_->updateCursorVisibility(showsCursor);
    }
    void stop() override {
        {
            std::unique_lock lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
            // Bounded, so a host that waits for it fails its test rather
            // than hanging it.
            changed_.wait_for(lock, 20s, [&] { return released_; });
        }
        inner_->stop();
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }
    void waitForCompleteFrame(std::chrono::nanoseconds timeout, CancellationFlag cancelled,
                              std::function<void(bool)> done) override {
        inner_->waitForCompleteFrame(timeout, std::move(cancelled), std::move(done));
    }

    bool waitUntilStopping() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return stopping_; });
    }
    bool hasStopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    bool releaseAndWait() {
        std::unique_lock lock(mutex_);
        released_ = true;
        changed_.notify_all();
        return changed_.wait_for(lock, 60s, [&] { return stopped_; });
    }

private:
    const std::shared_ptr<DisplayCapturing> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool released_ = false;
    bool stopped_ = false;
};

// The host stops while a session's capture will not stop: the main actor
// goes on at once, and the stop's bound ends the wait after 2 s.
TEST(VideoStreamOrchestration, ACaptureWhoseStopHangsLeavesTheMainActorFreeUntilTheBound) {
    IoRuntime runtime;
    auto mainActor = std::make_shared<ManualTaskRunner>();
    auto software = std::make_unique<SoftwareVirtualDisplayBridge>();
    SoftwareVirtualDisplayBridge* bridge = software.get();
    VirtualDisplayManager displays(*mainActor, std::move(software));
    auto framebuffers = std::make_shared<SoftwareDisplayFramebufferProvider>(
        [bridge](std::uint32_t displayID) { return bridge->display(displayID); });
    auto captureQueue = runtime.makeQueue("app.quorvel.capture.samples");
    auto capture = std::make_shared<std::shared_ptr<HangingStopCapture>>();
    auto sessions = std::make_shared<HostVideoStreamSessionFactory>(
        [framebuffers, captureQueue, capture] {
            *capture = std::make_shared<HangingStopCapture>(DisplayCaptureSource::create(
                std::make_shared<SoftwareFramebufferCaptureBackend>(framebuffers), captureQueue));
            return *capture;
        },
        [](const HostStreamSession::EncoderRequest& request) {
            return makeLowLatencyEncoder(request, LowLatencyVideoEncoder::Backend::software);
        },
        runtime.makeQueue("app.quorvel.stream.timers"));
    test::VideoRoadRig rig(
        runtime, mainActor,
        {VideoStreamPlatform{&displays, sessions, std::make_shared<HostVideoSenderFactory>(runtime),
                             nullptr},
         nullptr, std::nullopt, std::nullopt});
    ASSERT_NO_FATAL_FAILURE(rig.start());
    const DeviceID id = rig.id();
    rig.controller->startVideoStream(id);
    ASSERT_TRUE(rig.pumpUntil([&] { return displays.displays().contains(id); }));
    bridge->display(displays.displays().at(id).displayID)->drawFrame(0);
    ASSERT_TRUE(rig.pumpUntil(
        [&] { return rig.controller->isVideoActivated(id) || !rig.cleanups.empty(); }));
    ASSERT_TRUE(rig.cleanups.empty()) << rig.cleanups.front();
    ASSERT_TRUE(*capture);

    rig.controller->stop();
    bool stopped = false;
    rig.controller->awaitStop([&] { stopped = true; });
    // Back on the main actor while the session's worker is inside the stop.
    ASSERT_TRUE((*capture)->waitUntilStopping());
    EXPECT_FALSE((*capture)->hasStopped());
    EXPECT_FALSE(stopped);
    mainActor->advance(VideoStreamController::kStopBound - 1ms);
    EXPECT_FALSE(stopped);
    mainActor->advance(1ms);
    EXPECT_TRUE(stopped);

    // Let go, the stop ends on the worker, which then lets the session go
    // on its own thread.
    std::shared_ptr<HangingStopCapture> hanging = std::move(*capture);
    EXPECT_TRUE(hanging->releaseAndWait());
    std::weak_ptr<HangingStopCapture> held = hanging;
    hanging.reset();
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (!held.expired() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(held.expired());
    mainActor->runUntilIdle();
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
