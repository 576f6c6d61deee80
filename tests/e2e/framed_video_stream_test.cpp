// Sealed frames through the framed sender, a USB tunnel of the simulated
// usbmuxd and the simulated receiver's stream receiver: what arrives is what
// was sealed, and a tunnel killed under the stream ends the sender with one
// error.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/usb/usbmux_client.hpp"
#include "tests/core/video/video_test_support.hpp"
#include "tests/e2e/simulated_tablet.hpp"
#include "tests/hostkit/usb/usbmux_test_support.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "tools/receiver-sim/simulated_usbmuxd.hpp"
#include "tools/receiver-sim/video/simulated_video_receiver.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/video/framed_video_connection.hpp"
#include "transport/video/framed_video_sender.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;

constexpr std::uint32_t kDeviceID = 7;

class FramedVideoStreamEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const SimulatedVideoReceiver::Options options =
            test::simulatedTablet(0x0B, stream.videoKey);
        receiver = SimulatedVideoReceiver::create(runtime.context(), receiverQueue, options,
                                                  [this](ControlMessage message) {
                                                      std::lock_guard guard(lock);
                                                      messages.push_back(std::move(message));
                                                  });
        const std::error_code opened = receiver->start();
        ASSERT_FALSE(opened) << "the receiver's video channel did not open: " << opened.message();
        const ControlMessage::ReceiverReady ready = [&] {
            std::lock_guard guard(lock);
            return *messages.at(0).getIf<Kind::receiverReady>();
        }();
        stream.token = ready.videoSessionToken;
        stream.streamID = StreamIdentifier::make(stream.token);
        stream.protector = VideoFrameProtector(stream.videoKey, stream.streamID);
        stream.authenticator = VideoPacketAuthenticator(stream.videoKey, stream.token);
        receiver->handleControlMessage(
            ControlMessage::make<Kind::streamConfiguration>(StreamConfiguration{
                *Uuid::parse("11111111-2222-4333-8444-555555555555"), options.receiver,
                DisplayMode{1920, 1080, 1.0, 60}, VideoCodec::hevc, 20'000'000, ready.videoPort,
                stream.token, VideoColorMode::sdr}));

        // The device's app listens on the video port; the cable reaches it there.
        usbmuxd = std::make_unique<SimulatedUSBMuxd>(testing::temporarySocketPath(
            std::string("framed-video-") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        usbmuxd->setBehavior(SimulatedUSBMuxd::attachedDevice(kDeviceID, "SERIAL", ready.videoPort,
                                                              ready.videoPort));
        auto client = USBMuxClient::create(runtime.context(), hostQueue, 5.0, usbmuxd->path());
        std::optional<USBMuxTunnelResult> tunnel;
        client->connect(USBMuxDevice{kDeviceID, "SERIAL", "USB"}, ready.videoPort,
                        [&](USBMuxTunnelResult result) { tunnel = std::move(result); });
        ASSERT_TRUE(testing::pumpUntil(*hostQueue, [&] { return tunnel.has_value(); }));
        ASSERT_TRUE(std::holds_alternative<USBMuxTunnel>(*tunnel));
        sender = FramedVideoSender::create(
            hostQueue, makeSocketFramedVideoConnection(std::move(std::get<USBMuxTunnel>(*tunnel))),
            true, 20'000'000);
        sender->onError = [this](std::error_code error) { errors.push_back(error); };
        sender->onFrameDropped = [this] { ++framesDropped; };
        sender->start();
    }
    void TearDown() override {
        if (sender) sender->cancel();
        receiver->cancel();
        receiverQueue->runUntilIdle();
        hostQueue->runUntilIdle();
    }

    static EncodedAccessUnit unitFor(std::uint64_t sequence) {
        return sequence % 10 == 0 ? test::VideoStreamFixture::keyUnit(30'000 + sequence)
                                  : test::VideoStreamFixture::deltaUnit(
                                        6'000 + sequence, static_cast<std::uint8_t>(sequence));
    }
    // Hands the frames to the sender, one at a time, each written whole
    // before the next, as the encoder's pace would leave them.
    void sendFrames(std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t s = first; s <= last; ++s) {
            for (const auto& packet : stream.packets(unitFor(s), s, s * 16'666'667)) {
                sender->send(packet);
            }
            ASSERT_TRUE(testing::pumpUntil(*hostQueue, [&] {
                return sender->pendingCount() == 0 && hostQueue->pendingTaskCount() == 0;
            }));
        }
    }

    IoRuntime runtime;
    std::shared_ptr<ManualTaskRunner> receiverQueue = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<ManualTaskRunner> hostQueue = std::make_shared<ManualTaskRunner>();
    test::VideoStreamFixture stream;
    std::shared_ptr<SimulatedVideoReceiver> receiver;
    std::unique_ptr<SimulatedUSBMuxd> usbmuxd;
    std::shared_ptr<FramedVideoSender> sender;
    std::mutex lock;
    std::vector<ControlMessage> messages;
    std::vector<std::error_code> errors;
    int framesDropped = 0;
};

TEST_F(FramedVideoStreamEndToEnd, FramesArriveAsSealedThroughTheTunnel) {
    ASSERT_NO_FATAL_FAILURE(sendFrames(0, 24));
    ASSERT_TRUE(
        testing::pumpUntil(*receiverQueue, [&] { return receiver->frames().size() == 25; }));
    for (std::uint64_t s = 0; s < 25; ++s) {
        EXPECT_TRUE(receiver->frames()[s] == unitFor(s)) << "frame " << s;
    }
    const auto& counters = receiver->counters();
    EXPECT_EQ(counters.framesCompleted, 25u);
    EXPECT_EQ(counters.packetsLost, 0u);
    EXPECT_EQ(counters.refusedPackets, 0u);
    EXPECT_EQ(counters.framesDropped, 0u);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(framesDropped, 0);
    // The first opened key frame confirms the stream.
    std::lock_guard guard(lock);
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const ControlMessage& m) {
        return m.getIf<Kind::streamConfigurationReady>() != nullptr;
    }));
}

TEST_F(FramedVideoStreamEndToEnd, KilledTunnelEndsTheSenderWithOneError) {
    ASSERT_NO_FATAL_FAILURE(sendFrames(0, 4));
    ASSERT_TRUE(testing::pumpUntil(*receiverQueue, [&] { return receiver->frames().size() == 5; }));
    usbmuxd.reset();  // the cable is pulled: every tunnel of the daemon closes
    // The first writes may still fit the socket's buffer; the stream's end
    // shows within a few frames, and once it has, nothing is written again.
    std::uint64_t next = 5;
    ASSERT_TRUE(testing::pumpUntil(*hostQueue, [&] {
        if (errors.empty() && next < 400) {
            for (const auto& packet : stream.packets(unitFor(next), next, next * 16'666'667)) {
                sender->send(packet);
            }
            ++next;
        }
        return !errors.empty();
    }));
    ASSERT_NO_FATAL_FAILURE(sendFrames(next, next + 5));
    hostQueue->runUntilIdle();
    ASSERT_EQ(errors.size(), 1u);
    // The socket's own error, whichever way the closed peer shows.
    EXPECT_TRUE(errors[0].value() == EPIPE || errors[0].value() == ECONNRESET)
        << errors[0].message();
    // Frames offered while a write still waits on the dying socket may be
    // dropped as backpressure; that is the sender's rule, not a fault here.
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
