// The model's video streams on the real road, without any display server:
// the software display backend makes the receiver's display, the stream
// session captures it and encodes with libx264, the datagram sender sends to
// the simulated receiver's video channel on loopback, and the receiver's
// confirmation activates the display. Every painted test-pattern frame
// arrives, in order; a receiver that closes its video port is disconnected
// with the transport's error.
#include <gtest/gtest.h>

#include "app/model/video/host_video_stream_platform.hpp"
#include "app/model/video/video_stream_controller.hpp"
#include "app/platform/linux_video_platform.hpp"
#include "core/runtime/manual_task_runner.hpp"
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
namespace {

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
    test::VideoRoadRig rig(
        runtime, mainActor,
        {VideoStreamPlatform{&displays, sessions, senders, nullptr}, nullptr, std::nullopt});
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
}

}  // namespace
}  // namespace quorvel
