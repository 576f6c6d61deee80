// The real stream sessions' factory on scripted parts: a session counts among
// its factory's live ones until it is gone, also when an encoder callback
// still holds it after its owner let go. Whoever tears down the I/O runtime
// the session's parts use (the video road) waits on that count.
#include "app/model/video/host_video_stream_platform.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <utility>

#include "core/runtime/manual_task_runner.hpp"
#include "tests/transport/video/stream_session_fakes.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(HostVideoStreamSessionFactory, ASessionCountsAsLiveUntilTheLastCallbackHoldingItReturns) {
    auto timers = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<testing::FakeEncoder> encoder;
    HostVideoStreamSessionFactory sessions(
        [timers] { return std::make_shared<testing::FakeCapture>(timers); },
        [&encoder](const HostStreamSession::EncoderRequest&) {
            encoder = std::make_shared<testing::FakeEncoder>();
            return encoder;
        },
        timers);
    auto sender = std::make_shared<testing::FakeSender>();
    VideoStreamSessionRequest request;
    request.receiver.id = DeviceID::random();
    request.receiver.name = "iPad";
    request.displayID = 7;
    request.mode = DisplayMode{1920, 1080, 2.0, 60};
    request.sender = sender;
    request.videoKey = SymmetricKey(Bytes(32, 0x42));
    request.videoSessionToken = Bytes(16, 0x21);
    request.streamID = 0x2121;
    request.frameSequenceSource = std::make_shared<VideoFrameSequenceSource>(0);
    request.targetBitrate = 8'000'000;
    auto session = sessions.make(request);
    EXPECT_TRUE(sessions.hasLiveSessions());
    std::promise<std::optional<Failure>> started;
    session->start([&](std::optional<Failure> failure) { started.set_value(failure); });
    ASSERT_FALSE(started.get_future().get());

    // A frame leaves the encoder and waits inside the sender while the owner
    // lets go: then the encoder's thread holds the last of the session.
    std::promise<void> sending;
    std::promise<void> released;
    std::future<void> release = released.get_future();
    sender->duringSend = [&, first = true](const VideoPacket&) mutable {
        if (!std::exchange(first, false)) return;
        sending.set_value();
        release.wait();
    };
    std::thread encoding([&] { encoder->emit(true); });
    sending.get_future().wait();
    session.reset();
    EXPECT_TRUE(sessions.hasLiveSessions()) << "the session still runs on the encoder's thread";
    released.set_value();
    encoding.join();
    EXPECT_FALSE(sessions.hasLiveSessions());
    EXPECT_FALSE(sender->packets.empty());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
