// The PipeWire capture on a private daemon, fed by the test producer: a
// display without a consumer is not found, a run copies each new picture
// once (and again when forced), and ends when its stream closes.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "hostkit/pipewire/pipewire_stream_consumer.hpp"
#include "hostkit/video/display_capturing.hpp"
#include "hostkit/video/pipewire_capture_backend.hpp"
#include "tests/support/pipewire_test_picture.hpp"
#include "tests/support/pipewire_test_producer.hpp"
#include "tests/support/private_pipewire_daemon.hpp"
#include "tests/support/private_service.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

constexpr auto kBound = std::chrono::milliseconds(30s);

TEST(PipeWireCapture, FindsOnlyDisplaysWithAConsumer) {
    PipeWireCaptureBackend backend([](std::uint32_t) { return nullptr; });
    EXPECT_FALSE(backend.geometry(2));
    try {
        backend.open(2);
        ADD_FAILURE() << "a display without a stream opened";
    } catch (const DisplayCaptureError& error) {
        EXPECT_EQ(error.errorCase(), DisplayCaptureErrorCase::displayNotFound);
        EXPECT_EQ(error.displayID(), 2u);
    }
    PipeWireCaptureBackend empty(nullptr);
    EXPECT_FALSE(empty.geometry(2));
    EXPECT_THROW(empty.open(2), DisplayCaptureError);
}

TEST(PipeWireCapture, GrabsEachNewPictureAndEndsWithTheStream) {
    test::PrivatePipeWireDaemon daemon;
    if (daemon.socket().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(daemon.problem());
    test::PipeWireTestProducer producer(QUORVEL_PIPEWIRE_PRODUCER_EXECUTABLE, daemon.socket(),
                                        daemon.directory(), 1366, 1024);
    ASSERT_TRUE(producer.nodeID()) << "the test producer made no node";
    PipeWireStreamRequest request;
    request.nodeID = *producer.nodeID();
    request.width = 1366;
    request.height = 1024;
    request.remote = daemon.socket();
    std::map<std::uint32_t, std::shared_ptr<PipeWireStreamConsumer>> consumers = {
        {2, PipeWireStreamConsumer::connect(request)}};
    std::shared_ptr<PipeWireStreamConsumer> consumer = consumers.at(2);
    ASSERT_TRUE(consumer->waitUntilStreaming(kBound)) << consumer->closeReason();

    PipeWireCaptureBackend backend([&](std::uint32_t displayID) {
        const auto found = consumers.find(displayID);
        return found != consumers.end() ? found->second : nullptr;
    });
    EXPECT_EQ(backend.geometry(2), (CaptureDisplayGeometry{0, 0, 1366, 1024}));
    EXPECT_FALSE(backend.geometry(3));
    auto run = backend.open(2);

    Bytes out;
    EXPECT_FALSE(run->grab(false, out)) << "nothing sent yet";
    EXPECT_FALSE(run->grab(true, out)) << "nothing to force yet";
    // The first buffers after the link starts can be lost: the stream is
    // ready once a picture came through.
    bool ready = false;
    for (int attempt = 0; attempt < 10 && !ready; ++attempt) {
        ASSERT_TRUE(producer.send("frame 99"));
        ready = consumer->waitForFrame(0, 3s);
    }
    ASSERT_TRUE(ready) << "no picture came through";
    ASSERT_TRUE(run->grab(false, out));
    EXPECT_EQ(out, test::expectedPipeWireTestPicture(1366, 1024, 99));

    // One buffer at a time: of the buffers that wait, a video stream passes
    // on only the newest.
    auto deliver = [&](const std::string& command) {
        const std::uint64_t before = consumer->buffersReceived();
        return producer.send(command) && consumer->waitForBuffers(before, kBound);
    };
    ASSERT_TRUE(deliver("frame 7"));
    const auto picture = run->grab(false, out);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 1366);
    EXPECT_EQ(picture->height, 1024);
    EXPECT_EQ(picture->stride, 1366 * 4);
    EXPECT_EQ(out, test::expectedPipeWireTestPicture(1366, 1024, 7));
    EXPECT_FALSE(run->grab(false, out)) << "unchanged";
    out.assign(out.size(), 0);
    ASSERT_TRUE(run->grab(true, out)) << "forced";
    EXPECT_EQ(out, test::expectedPipeWireTestPicture(1366, 1024, 7));

    ASSERT_TRUE(deliver("empty 5 5"));
    EXPECT_FALSE(run->grab(false, out)) << "only the pointer moved";
    ASSERT_TRUE(deliver("frame 8"));
    ASSERT_TRUE(run->grab(false, out));
    EXPECT_EQ(out, test::expectedPipeWireTestPicture(1366, 1024, 8));

    // The bridge dropped the display's consumer; the run keeps its own
    // until the stream ends.
    consumers.clear();
    EXPECT_FALSE(backend.geometry(2));
    producer.killHard();
    ASSERT_TRUE(consumer->waitUntilClosed(kBound));
    EXPECT_THROW(run->grab(false, out), PipeWireStreamError);
    EXPECT_THROW(run->grab(true, out), PipeWireStreamError);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
