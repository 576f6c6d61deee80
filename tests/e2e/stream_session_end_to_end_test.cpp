// A whole stream on loopback: the test pattern on the software display is
// captured, encoded with libx264, sealed and packetized by the stream session,
// sent over UDP and decoded by the simulated receiver, whose latest.png in the
// build tree is read back and shows the painted frame counter and time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/platform/linux_video_platform.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "core/video/stream_identifier.hpp"
#include "hostkit/video/display_capture_source.hpp"
#include "hostkit/video/libavcodec_low_latency_video_encoder.hpp"
#include "hostkit/video/libavcodec_png.hpp"
#include "hostkit/video/software_framebuffer_capture_backend.hpp"
#include "hostkit/video/test_pattern_painter.hpp"
#include "tests/support/codec_leak_suppressions.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "tools/receiver-sim/video/simulated_video_receiver.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/video/host_stream_session.hpp"
#include "transport/video/udp_video_datagram_sink.hpp"
#include "transport/video/video_datagram_sender.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;

// The painted display and the session's request share this id, so the session streams the display
// the loop paints.
constexpr std::uint32_t kDisplay = 9;

// Capture, sending and receiving each wait for the test to advance their queue, while the encoder
// and the sockets run in real time. Each frame is therefore pushed through stage by stage, with a
// real wait wherever a thread outside the queues has to deliver.
TEST(StreamSessionEndToEnd, SoftwareDisplayToTheSimulatedReceiversPicture) {
    // Declared first and so destroyed last, after the receiver and the sink that were built on its
    // context.
    IoRuntime runtime;
    auto receiverQueue = std::make_shared<ManualTaskRunner>();
    auto senderQueue = std::make_shared<ManualTaskRunner>();
    auto captureQueue = std::make_shared<ManualTaskRunner>();
    auto timers = std::make_shared<ManualTaskRunner>();
    const SymmetricKey videoKey(Bytes(32, 0x5c));
    // The process id keeps runs that share a build directory from overwriting each other's
    // pictures.
    const auto frames =
        std::filesystem::current_path() / ("stream-end-to-end-" + std::to_string(::getpid()));
    std::filesystem::create_directories(frames);

    // Guards both lists the callbacks append to, the receiver's messages and the session's errors.
    std::mutex lock;
    std::vector<ControlMessage> messages;
    SimulatedVideoReceiver::Options options;
    options.receiver = DeviceID::random();
    options.videoKey = videoKey;
    options.capabilities.nativeWidth = 2732;
    options.capabilities.nativeHeight = 2048;
    options.capabilities.maximumRefreshRate = 60;
    options.expectedRemoteHost = "127.0.0.1";
    options.decodes = true;
    options.framesDirectory = frames;
    auto receiver = SimulatedVideoReceiver::create(runtime.context(), receiverQueue, options,
                                                   [&](ControlMessage message) {
                                                       std::lock_guard guard(lock);
                                                       messages.push_back(std::move(message));
                                                   });
    const std::error_code opened = receiver->start();
    ASSERT_FALSE(opened) << "the receiver's video channel did not open: " << opened.message();
    // Relies on receiverReady being the first message and delivered by the time start() returns,
    // as no queue is run in between. The same token then goes into the configuration, the session
    // and its stream identifier.
    const Bytes token = messages.at(0).getIf<Kind::receiverReady>()->videoSessionToken;
    const Uuid configurationID = Uuid::random();
    // Handed over directly, with no control connection. Mode, codec and bit rate repeat what the
    // session is given below, and the id is looked for in the receiver's confirmation at the end.
    receiver->handleControlMessage(
        ControlMessage::make<Kind::streamConfiguration>(StreamConfiguration{
            configurationID, options.receiver, DisplayMode{480, 320, 1.0, 30}, VideoCodec::h264,
            4'000'000, receiver->videoPort(), token, VideoColorMode::sdr}));

    auto display = std::make_shared<SoftwareTestPatternDisplay>(kDisplay, 480, 320);
    auto capture = DisplayCaptureSource::create(
        std::make_shared<SoftwareFramebufferCaptureBackend>(display), captureQueue);
    auto sink = UdpVideoDatagramSink::create(runtime.context(), "127.0.0.1", receiver->videoPort(),
                                             TransportParameters::udp(ConnectionPolicy::automatic));
    auto sender = VideoDatagramSender::create(senderQueue, sink, 4'000'000);
    // The factory pins the software backend, so the result does not depend on a hardware encoder
    // in the machine.
    HostStreamSession::Parts parts{capture,
                                   [](const HostStreamSession::EncoderRequest& r) {
                                       return makeLowLatencyEncoder(
                                           r, LowLatencyVideoEncoder::Backend::software);
                                   },
                                   sender, timers};
    ReceiverDescriptor descriptor;
    descriptor.id = options.receiver;
    auto session = HostStreamSession::create(descriptor, {kDisplay, DisplayMode{480, 320, 1.0, 30}},
                                             parts, videoKey, token, StreamIdentifier::make(token),
                                             std::make_shared<VideoFrameSequenceSource>(),
                                             4'000'000, VideoCodec::h264, false);
    std::vector<std::string> errors;
    session->onError = [&](Failure failure) {
        std::lock_guard guard(lock);
        errors.push_back(failure.logText());
    };
    session->start();
    // Empties the queue of anything start() posted, because the loop takes a pending task as the
    // sign that a frame was encoded.
    senderQueue->runUntilIdle();

    // Keeps every painted time, since the picture read back need not be the last one painted.
    std::map<std::uint32_t, std::uint64_t> painted;
    for (std::uint32_t i = 0; i < 12; ++i) {
        // Times are 33 ms apart from 1 ms on: frame 0 gets 1,000,000 ns and frame 11 gets
        // 364,000,000 ns, so each belongs to one counter.
        const std::uint64_t time = 1'000'000 + i * 33'000'000ull;
        display->paint(i, time);
        painted[i] = time;
        // Taken before the capture tick, so that the wait below needs a datagram decided after
        // this point.
        const auto handled = receiver->datagramsDecided();
        // 34 ms just exceeds the 33.3 ms interval of 30 frames a second.
        captureQueue->advance(34ms);  // one capture tick: the frame goes to the encoder
        // The encoder thread hands the packets to the sender's queue.
        ASSERT_TRUE(testing::waitFor([&] { return senderQueue->pendingTaskCount() > 0; })) << i;
        // The wait ends at the first task; this real pause lets the encoder thread queue more
        // before the drain.
        std::this_thread::sleep_for(5ms);
        // An empty queue alone is not the end: a send may still be in progress.
        while (senderQueue->pendingTaskCount() > 0 || sender->isSending())
            senderQueue->advance(1ms);
        ASSERT_TRUE(testing::pumpUntil(*receiverQueue, [&] {
            return receiver->datagramsDecided() > handled;
        })) << i;
        // Virtual time for the receiver's timed work, 1.2 s over the twelve rounds.
        receiverQueue->advance(100ms);
    }
    session->stop();
    receiverQueue->runUntilIdle();

    // The message is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    // Two of the twelve frames may be missing, but none may fail to decode.
    EXPECT_GE(receiver->counters().framesDecoded, 10u);
    EXPECT_EQ(receiver->counters().decodeErrors, 0u);
    bool confirmed = false;
    for (const auto& message : messages) {
        if (const auto* ready = message.getIf<Kind::streamConfigurationReady>()) {
            // Assigned rather than accumulated, so the last confirmation decides.
            confirmed = ready->configurationID == configurationID;
        }
    }
    EXPECT_TRUE(confirmed);

    ASSERT_GE(receiver->counters().frameFilesWritten, 2u);
    std::ifstream in(frames / "latest.png", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto picture = LibavcodecPng::decode(png);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 480);
    Bytes green(static_cast<std::size_t>(picture->width) * picture->height);
    // The reader takes one byte per pixel, so green is picked out of the interleaved RGB: pixel 2
    // comes from byte 7.
    for (std::size_t p = 0; p < green.size(); ++p) green[p] = picture->rgb[p * 3 + 1];
    const auto reading =
        TestPatternPainter::read(green.data(), picture->width, picture->height, picture->width);
    ASSERT_TRUE(reading);
    // Checked first because the lookup below would insert a zero time for an unknown counter.
    ASSERT_TRUE(painted.count(reading->frameCounter)) << reading->frameCounter;
    EXPECT_GT(reading->frameCounter, 0u);  // a later file replaced the first
    EXPECT_EQ(reading->captureTimeNanoseconds, painted[reading->frameCounter]);
    sender->cancel();
    receiver->cancel();
    receiverQueue->runUntilIdle();
    // A failed ASSERT returns earlier and leaves the pictures in place.
    std::filesystem::remove_all(frames);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
