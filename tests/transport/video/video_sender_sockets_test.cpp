// The senders over real sockets: the datagram sender into a draining UDP
// receiver on loopback, the framed sender into a Unix stream pair.
#include <gtest/gtest.h>

#include <asio/local/connect_pair.hpp>
#include <asio/read.hpp>
#include <mutex>

#include "core/runtime/manual_task_runner.hpp"
#include "core/support/big_endian.hpp"
#include "tests/core/video/video_test_support.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/video/framed_video_sender.hpp"
#include "transport/video/udp_video_datagram_sink.hpp"
#include "transport/video/video_datagram_receiver.hpp"
#include "transport/video/video_datagram_sender.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Compares what was received with what was sent, position by position, so a lost, reordered or
// altered datagram fails the test.
TEST(VideoDatagramSenderOverLoopback, AnUnpacedKeyFrameArrivesWhole) {
    IoRuntime runtime;
    test::VideoStreamFixture stream;
    VideoDatagramReceiver receiver(
        ConnectionPolicy::automatic, "127.0.0.1",
        [&](const VideoPacket& p) { return stream.authenticator.verify(p); }, "127.0.0.1");
    // onPacket may run on another thread than the test body, so both touch received under this
    // lock.
    std::mutex lock;
    std::vector<VideoPacket> received;
    receiver.onPacket = [&](const VideoPacket& packet) {
        std::lock_guard guard(lock);
        received.push_back(packet);
    };
    // A false result means no error. onPacket is set before this call so that no early packet goes
    // uncollected.
    ASSERT_FALSE(receiver.start());

    auto runner = std::make_shared<ManualTaskRunner>();
    auto sink = UdpVideoDatagramSink::create(runtime.context(), "127.0.0.1", receiver.port(),
                                             TransportParameters::udp(ConnectionPolicy::automatic));
    auto sender = VideoDatagramSender::create(runner, sink, 30'000'000);
    std::vector<std::error_code> errors;
    sender->onError = [&](std::error_code error) { errors.push_back(error); };
    sender->start();
    // The manual runner does its work when the test pumps it, so whatever start() posted is run
    // before the buffer size is read.
    runner->runUntilIdle();
    EXPECT_GT(sink->sendBufferBytes(), 212'992) << "raised above the default";

    // 200 KB: a key frame of 175 datagrams, sent back to back.
    auto packets = stream.packets(test::VideoStreamFixture::keyUnit(200'000), 1, 1);
    for (const auto& packet : packets) sender->send(packet);
    // Kernel drops count towards the total so that a loss ends the wait at once: 170 received and
    // 5 dropped also make 175. The checks below then tell a loss from a delay.
    ASSERT_TRUE(testing::pumpUntil(*runner, [&] {
        std::lock_guard guard(lock);
        return received.size() + receiver.kernelDropCount() >= packets.size();
    }));
    EXPECT_TRUE(errors.empty());
    std::lock_guard guard(lock);
    EXPECT_EQ(receiver.kernelDropCount(), 0u);
    ASSERT_EQ(received.size(), packets.size());
    // The size assertion above keeps this indexing in range.
    for (std::size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(received[i], packets[i]) << i;
    sender->cancel();
    receiver.cancel();
}

TEST(VideoDatagramSenderOverLoopback, ARefusedPortIsASendError) {
    IoRuntime runtime;
    test::VideoStreamFixture stream;
    // A port nobody listens on: the kernel's ICMP answer fails a later send.
    std::uint16_t closedPort = 0;
    {
        // Starting a receiver yields a real port number, and cancelling it frees that port before
        // the sink is created. The verifier accepts everything because no packet is expected here.
        VideoDatagramReceiver probe(
            ConnectionPolicy::automatic, std::nullopt, [](const VideoPacket&) { return true; },
            "127.0.0.1");
        ASSERT_FALSE(probe.start());
        closedPort = probe.port();
        probe.cancel();
    }
    auto runner = std::make_shared<ManualTaskRunner>();
    auto sink = UdpVideoDatagramSink::create(runtime.context(), "127.0.0.1", closedPort,
                                             TransportParameters::udp(ConnectionPolicy::automatic));
    auto sender = VideoDatagramSender::create(runner, sink, 30'000'000);
    std::vector<std::error_code> errors;
    int dropped = 0;
    sender->onError = [&](std::error_code error) { errors.push_back(error); };
    sender->onFrameDropped = [&] { ++dropped; };
    sender->start();
    // A UDP send can succeed although nobody listens, since the refusal comes back afterwards and
    // is reported by a later operation on the socket. Small frames therefore go out one by one, up
    // to 20, until the first error: frame 1 may leave cleanly and frame 2 report its refusal.
    for (std::uint64_t s = 1; s <= 20 && errors.empty(); ++s) {
        for (const auto& packet : stream.packets(test::VideoStreamFixture::keyUnit(100), s, s)) {
            sender->send(packet);
        }
        // Each frame is finished before the next, so no backlog builds up that could add to the
        // drop count.
        ASSERT_TRUE(testing::pumpUntil(*runner, [&] { return !sender->isSending(); }));
    }
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], std::errc::connection_refused);
    // Just the frame whose send failed counts as dropped. Earlier frames that the kernel accepted
    // do not, though nobody received them.
    EXPECT_EQ(dropped, 1);
    sender->cancel();
}

// Gives each test a started sender on one end of a connected socket pair and keeps the other end,
// peer, for reading or closing.
class FramedSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        asio::local::stream_protocol::socket ours(runtime.context());
        asio::local::connect_pair(ours, peer);
        // The connection takes over the local socket, leaving the fixture with just the peer end.
        // The final 0 is the initial bitrate that the first test expects to be raised to 500'000.
        sender = FramedVideoSender::create(runner, makeSocketFramedVideoConnection(std::move(ours)),
                                           true, 0);
        sender->onError = [this](std::error_code error) { errors.push_back(error); };
        sender->onFrameDropped = [this] { ++dropped; };
        sender->start();
    }
    // Blocks until exactly count bytes have come and throws if the stream ends first. Pump the
    // runner before calling it, since nothing runs on the runner while this waits.
    Bytes readFromPeer(std::size_t count) {
        Bytes bytes(count);
        asio::read(peer, asio::buffer(bytes));
        return bytes;
    }

    // Declared first because peer is built from its context, and members are destroyed in reverse
    // order, so the context outlives the socket.
    IoRuntime runtime;
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    asio::local::stream_protocol::socket peer{runtime.context()};
    test::VideoStreamFixture stream;
    std::shared_ptr<FramedVideoSender> sender;
    std::vector<std::error_code> errors;
    int dropped = 0;
};

TEST_F(FramedSenderTest, AFrameIsOneWriteOfLengthPrefixedRecords) {
    VideoPacketizer packetizer(1200, true, 33'554'432);
    auto packets = packetizer.packetize(Bytes(2 * 1152, 7), stream.streamID, 1, 1, VideoCodec::hevc,
                                        true, stream.authenticator);
    // Two payloads of 1152 bytes come out as three packets, and the reads below rely on each being
    // 1200 bytes when encoded.
    ASSERT_EQ(packets.size(), 3u);
    for (const auto& packet : packets) sender->send(packet);
    runner->runUntilIdle();
    const Bytes written = readFromPeer(3 * (4 + 1200));
    for (std::size_t i = 0; i < 3; ++i) {
        // A record is a 4-byte length and 1200 bytes of packet, so records begin at 0, 1204 and
        // 2408. The length does not count its own four bytes.
        const std::size_t at = i * 1204;
        EXPECT_EQ(loadBigEndian<std::uint32_t>(written.data() + at), 1200u);
        EXPECT_EQ(Bytes(written.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        written.begin() + static_cast<std::ptrdiff_t>(at + 1204)),
                  packets[i].encoded());
    }
    EXPECT_EQ(sender->targetBitrate(), 500'000) << "an initial 0 is stored as the minimum";
}

TEST_F(FramedSenderTest, AFailedWriteEndsTheSenderWithOneError) {
    // Closed before anything is sent, so that the first frame already meets a broken stream.
    peer.close();
    for (std::uint64_t s = 1; s <= 3; ++s) {
        for (const auto& packet : stream.packets(test::VideoStreamFixture::keyUnit(10), s, s)) {
            sender->send(packet);
        }
        // The first round waits for the error; later rounds pass at once, as their sends go to a
        // sender that has already failed and must stay silent.
        ASSERT_TRUE(testing::pumpUntil(*runner, [&] { return !errors.empty() || s > 1; }));
    }
    // Runs what the later sends left behind, so that a second error would be counted.
    runner->runUntilIdle();
    EXPECT_EQ(errors.size(), 1u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
