/*
 * Checks the UDP and the TCP video receiver over real loopback sockets. Test packets carry a
 * chosen frame sequence and packet index, because both receivers let a new sender take over only
 * with a packet past the newest position seen. The UDP tests send one datagram at a time and wait
 * until the receiver has counted it. The TCP tests pump a manual task runner while they wait for
 * the network and move its clock by hand, so deadlines are tested to the millisecond without real
 * delays.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/connect.hpp>
#include <asio/write.hpp>
#include <mutex>

#include "core/runtime/manual_task_runner.hpp"
#include "core/support/big_endian.hpp"
#include "tests/core/video/video_test_support.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/video/framed_video_receiver.hpp"
#include "transport/video/video_datagram_receiver.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// Packets at chosen positions: frames of 50 one-fragment-of-16-bytes packets.
class PositionedPackets {
public:
    // Header and tag take 48 of the 64 bytes, leaving 16 for payload, so 800 bytes make packets 0
    // to 49. A higher index throws from at().
    VideoPacket at(std::uint64_t sequence, std::uint16_t index) const {
        VideoPacketizer packetizer(64, false, 1'000'000);
        return packetizer
            .packetize(Bytes(50 * 16, static_cast<std::uint8_t>(sequence)), stream.streamID,
                       sequence, sequence, VideoCodec::hevc, false, stream.authenticator)
            .at(index);
    }
    // The closure keeps a pointer to this object, so the object has to outlive the receiver that
    // holds the closure. Both fixtures declare packets before receiver for that order of
    // destruction.
    VideoPacketValidator validator() const {
        return [this](const VideoPacket& packet) {
            return packet.header.streamID == stream.streamID && stream.authenticator.verify(packet);
        };
    }
    test::VideoStreamFixture stream;
};

// A UDP socket on a loopback address of its own (IPv4 or IPv6) that sends
// datagrams to a port on the loopback of its family.
class DatagramSource {
public:
    explicit DatagramSource(const char* address = "127.0.0.1") {
        in6_addr v6{};
        ipv6_ = inet_pton(AF_INET6, address, &v6) == 1;
        fd_ = ::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        if (ipv6_) {
            sockaddr_in6 local{};
            local.sin6_family = AF_INET6;
            local.sin6_addr = v6;
            // The local port stays 0, so the system picks a free one. Two sources on the same
            // address therefore differ in port and look like two flows to the receiver.
            bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        } else {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, address, &local.sin_addr);
            bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        }
        // An IPv4 bind has to work, but a failed IPv6 bind is left to the caller, who can ask
        // bound() and skip the test.
        EXPECT_TRUE(bound_ || ipv6_) << address;
    }
    ~DatagramSource() { ::close(fd_); }
    // False for an IPv6 source where the machine has no IPv6 loopback.
    bool bound() const { return bound_; }
    // The result of sendto is not looked at. A datagram that never arrives shows up as a timeout
    // in sendAndWait().
    void send(std::uint16_t port, ByteView datagram) const {
        if (ipv6_) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(port);
            to.sin6_addr = in6addr_loopback;
            ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
            return;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    }

private:
    int fd_ = -1;
    bool ipv6_ = false;
    bool bound_ = false;
};

class DatagramReceiverTest : public ::testing::Test {
protected:
    // Passing nullopt as expectedHost accepts any source address. Each call replaces the receiver,
    // so its counters start again, while received keeps its entries until a test clears it.
    void open(std::optional<std::string> expectedHost = "127.0.0.1",
              std::string bindAddress = "127.0.0.1") {
        receiver = std::make_unique<VideoDatagramReceiver>(
            ConnectionPolicy::automatic, std::move(expectedHost), packets.validator(),
            std::move(bindAddress));
        receiver->onPacket = [this](const VideoPacket& packet) {
            // The test thread reads received while the receiver may be delivering, so both sides
            // take the lock.
            std::lock_guard guard(lock);
            received.push_back(VideoPacketFreshnessGate::positionOf(packet));
        };
        ASSERT_FALSE(receiver->start());
        ASSERT_NE(receiver->port(), 0);
    }
    // Datagrams the receiver has decided on so far.
    std::uint64_t decided() {
        std::lock_guard guard(lock);
        return received.size() + receiver->refusedDatagramCount() +
               receiver->skippedDatagramCount();
    }
    void sendAndWait(const DatagramSource& source, ByteView datagram) {
        // Taken before sending, or a fast receiver could count the datagram first and the wait
        // would never see the step. Waiting after each send also fixes the order between two
        // sources, which UDP itself does not.
        const auto before = decided();
        source.send(receiver->port(), datagram);
        ASSERT_TRUE(testing::waitFor([&] { return decided() == before + 1; }));
    }

    PositionedPackets packets;
    std::unique_ptr<VideoDatagramReceiver> receiver;
    std::mutex lock;
    std::vector<VideoPacketFreshnessGate::Position> received;
};

TEST_F(DatagramReceiverTest, NewFlowTakesOverOnlyPastEveryPacketSeen) {
    struct Case {
        std::uint64_t sequence;
        std::uint16_t index;
        bool takesOver;
    };
    // Positions compare by sequence first, then by index. After (100, 5), the same position is not
    // past it, nor is (99, 40) despite its higher index, while (100, 6) and (101, 0) are.
    const Case cases[] = {{100, 5, false}, {99, 40, false}, {100, 6, true}, {101, 0, true}};
    for (const auto& c : cases) {
        open();
        DatagramSource first;
        DatagramSource second;
        sendAndWait(first, packets.at(100, 5).encoded());
        sendAndWait(second, packets.at(c.sequence, c.index).encoded());
        // The first flow's own start counts as a takeover, hence 1 even when the second flow is
        // turned away.
        EXPECT_EQ(receiver->takeoverCount(), c.takesOver ? 2u : 1u) << c.sequence << "," << c.index;
        // The flow that holds the stream still delivers, even an older packet.
        const DatagramSource& holder = c.takesOver ? second : first;
        // Position (90, 1) is far behind (100, 5), so its delivery shows that the gate is applied
        // to newcomers and not to the flow in possession.
        sendAndWait(holder, packets.at(90, 1).encoded());
        std::lock_guard guard(lock);
        EXPECT_EQ(received.back(), (VideoPacketFreshnessGate::Position{90, 1}));
        received.clear();
        receiver->cancel();
    }
}

TEST_F(DatagramReceiverTest, RefusesForeignHostsForgedAndMalformedDatagrams) {
    open();
    DatagramSource foreign("127.0.0.2");
    // The packet itself is valid, so the source address is the only ground for refusing it.
    sendAndWait(foreign, packets.at(5, 0).encoded());
    EXPECT_EQ(receiver->refusedDatagramCount(), 1u);
    DatagramSource genuine;
    VideoPacket forged = packets.at(1'000'000, 0);
    // Flipping one payload bit leaves the header intact but breaks the tag, so the packet parses
    // and then fails verification.
    forged.payload[0] ^= 1;
    sendAndWait(genuine, forged.encoded());
    // One byte less than header and tag take together, so it cannot be a packet.
    Bytes garbage(47, 0x51);
    sendAndWait(genuine, garbage);
    EXPECT_EQ(receiver->refusedDatagramCount(), 3u);
    EXPECT_EQ(receiver->takeoverCount(), 0u);
    // The forged far-ahead sequence moved nothing: a genuine flow still takes over.
    sendAndWait(genuine, packets.at(5, 0).encoded());
    EXPECT_EQ(receiver->takeoverCount(), 1u);
    // On the active flow, bad units are skipped and good ones still arrive.
    sendAndWait(genuine, forged.encoded());
    // A datagram of zero bytes is legal in UDP. It has to count as a bad unit and not as the end
    // of the flow.
    sendAndWait(genuine, Bytes{});
    sendAndWait(genuine, packets.at(5, 1).encoded());
    EXPECT_EQ(receiver->skippedDatagramCount(), 2u);
    std::lock_guard guard(lock);
    EXPECT_EQ(received.size(), 2u);
    EXPECT_GE(receiver->receiveBufferBytes(), 212'992);
}

TEST_F(DatagramReceiverTest, WithoutAnExpectedHostAnySourceMayProveItself) {
    open(std::nullopt);
    DatagramSource other("127.0.0.3");
    sendAndWait(other, packets.at(5, 0).encoded());
    EXPECT_EQ(receiver->takeoverCount(), 1u);
}

// Bound everywhere, the receiver takes IPv6 as well as IPv4 (a host on Wi-Fi
// sends to the receiver's scoped link-local address); the expected host is
// matched in either form, its scope aside.
TEST_F(DatagramReceiverTest, BoundEverywhereItTakesIPv6AndIPv4Flows) {
    // Probes with a temporary socket, since the cases below all need ::1.
    if (!DatagramSource("::1").bound()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    struct Case {
        const char* bind;
        const char* expected;
        const char* taken;
        const char* refused;
    };
    const Case cases[] = {
        {"0.0.0.0", "::1", "::1", "127.0.0.1"},
        {"::", "127.0.0.1", "127.0.0.1", "::1"},
        {"::1", "::1%lo", "::1", nullptr},
    };
    for (const Case& c : cases) {
        open(std::string(c.expected), c.bind);
        if (c.refused) {
            sendAndWait(DatagramSource(c.refused), packets.at(5, 0).encoded());
            EXPECT_EQ(receiver->refusedDatagramCount(), 1u) << c.bind << " " << c.expected;
        }
        DatagramSource genuine(c.taken);
        sendAndWait(genuine, packets.at(5, 1).encoded());
        sendAndWait(genuine, packets.at(5, 2).encoded());
        // Two packets from one flow make one takeover.
        EXPECT_EQ(receiver->takeoverCount(), 1u) << c.bind << " " << c.expected;
        {
            std::lock_guard guard(lock);
            EXPECT_EQ(received.size(), 2u) << c.bind << " " << c.expected;
            received.clear();
        }
        receiver->cancel();
    }
}

// The stream receiver on the loopback interface, its timers on virtual time.
class FramedReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose. The number arrives through onReady, so SetUp pumps the
        // queue until port is set.
        receiver = FramedVideoReceiver::create(runtime.context(), runner, 0, packets.validator());
        receiver->onPacket = [this](const VideoPacket& packet) {
            // No lock here, unlike in the UDP fixture: the tests count on the callbacks running
            // from the queue that they pump themselves.
            received.push_back(VideoPacketFreshnessGate::positionOf(packet));
        };
        receiver->onError = [this](std::error_code error) { errors.push_back(error); };
        receiver->onReady = [this](std::uint16_t port) { this->port = port; };
        ASSERT_FALSE(receiver->start());
        ASSERT_TRUE(testing::pumpUntil(*runner, [&] { return port != 0; }));
    }
    void TearDown() override {
        receiver->cancel();
        // Runs what cancel() has queued while the fields used by the callbacks still exist.
        runner->runUntilIdle();
    }
    // connect() returns once the system has completed the handshake, which can be before the
    // receiver has accepted. Tests that depend on the acceptance pump for it afterwards.
    std::shared_ptr<asio::ip::tcp::socket> connect() {
        auto socket = std::make_shared<asio::ip::tcp::socket>(runtime.context());
        socket->connect({asio::ip::make_address("127.0.0.1"), port});
        return socket;
    }
    // A record is a four-byte big-endian length followed by the body. Passing length overrides the
    // true size, so a test can announce a body that it does not send.
    static void writeRecord(asio::ip::tcp::socket& socket, ByteView body,
                            std::optional<std::uint32_t> length = std::nullopt) {
        Bytes record;
        appendBigEndian(record, length.value_or(static_cast<std::uint32_t>(body.size())));
        appendBytes(record, body);
        asio::write(socket, asio::buffer(record));
    }
    // Whether the receiver closes its side of the socket, running its queue
    // while it waits.
    bool closedByPeer(asio::ip::tcp::socket& socket) {
        // A blocking read would hold up this thread, and with it the queue in which the receiver
        // does its closing. Non-blocking, the read just reports that nothing is there and the pump
        // goes on.
        socket.non_blocking(true);
        return testing::pumpUntil(
            *runner,
            [&] {
                std::uint8_t byte = 0;
                std::error_code error;
                socket.read_some(asio::buffer(&byte, 1), error);
                // Both mean closed: an orderly close reads as end of file, while closing with
                // unread data typically resets the connection.
                return error == asio::error::eof || error == asio::error::connection_reset;
            },
            std::chrono::seconds(20));
    }
    void pumpUntilCandidates(std::size_t count) {
        ASSERT_TRUE(
            testing::pumpUntil(*runner, [&] { return receiver->candidateCount() == count; }));
    }
    void pumpUntilReceived(std::size_t count) {
        ASSERT_TRUE(testing::pumpUntil(*runner, [&] { return received.size() == count; }));
    }

    // Declared first and so destroyed last, after the fixture has let go of the receiver built on
    // its context.
    IoRuntime runtime;
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    PositionedPackets packets;
    std::shared_ptr<FramedVideoReceiver> receiver;
    std::uint16_t port = 0;
    std::vector<VideoPacketFreshnessGate::Position> received;
    std::vector<std::error_code> errors;
};

TEST_F(FramedReceiverTest, AFifthCandidateIsRefusedAndASilentOneExpires) {
    std::vector<std::shared_ptr<asio::ip::tcp::socket>> waiting;
    for (int i = 0; i < 4; ++i) waiting.push_back(connect());
    pumpUntilCandidates(4);
    auto fifth = connect();
    EXPECT_TRUE(closedByPeer(*fifth));
    // The clock stands still while the four connect, so all their deadlines fall at the same
    // moment: one millisecond before it all are there, at it none.
    runner->advance(FramedVideoReceiver::kCandidateDeadline - 1ms);
    EXPECT_EQ(receiver->candidateCount(), 4u);
    runner->advance(1ms);
    EXPECT_EQ(receiver->candidateCount(), 0u);
    for (auto& socket : waiting) EXPECT_TRUE(closedByPeer(*socket));
    EXPECT_TRUE(errors.empty());
}

TEST_F(FramedReceiverTest, NewStreamTakesOverOnlyPastEveryPacketSeen) {
    struct Case {
        std::uint64_t sequence;
        std::uint16_t index;
        bool takesOver;
    };
    const Case cases[] = {{100, 5, false}, {99, 40, false}, {100, 6, true}, {101, 0, true}};
    for (const auto& c : cases) {
        // A restart empties the gate. Without it the last case would fail at its first packet,
        // since (100, 5) is not past the (100, 6) of the case before.
        receiver->cancel();
        runner->runUntilIdle();
        received.clear();
        // Cleared so that the wait below sees the new run's onReady and not the port left over
        // from the previous one.
        port = 0;
        ASSERT_FALSE(receiver->start());
        ASSERT_TRUE(testing::pumpUntil(*runner, [&] { return port != 0; }));
        auto first = connect();
        writeRecord(*first, packets.at(100, 5).encoded());
        pumpUntilReceived(1);
        auto second = connect();
        writeRecord(*second, packets.at(c.sequence, c.index).encoded());
        if (c.takesOver) {
            pumpUntilReceived(2);
            EXPECT_TRUE(closedByPeer(*first)) << "the old stream is cancelled";
        } else {
            EXPECT_TRUE(closedByPeer(*second)) << c.sequence << "," << c.index;
            // Lets any delivery still queued come through before the count is taken, so a late
            // packet from the refused stream would be noticed.
            runner->runUntilIdle();
            EXPECT_EQ(received.size(), 1u);
        }
        for (auto error : errors) ADD_FAILURE() << error.message();
    }
}

TEST_F(FramedReceiverTest, RecordLengthsOutsideTheBoundsEndTheStream) {
    // 48 and 65,583 are read; a 48-byte record is no packet and is skipped.
    auto active = connect();
    writeRecord(*active, packets.at(10, 0).encoded());
    pumpUntilReceived(1);
    writeRecord(*active, Bytes(48, 0));
    writeRecord(*active, Bytes(65'583, 0));
    // That this packet arrives shows that both odd records were read to their exact end; a wrong
    // byte count would have misplaced the next length.
    writeRecord(*active, packets.at(10, 1).encoded());
    pumpUntilReceived(2);
    // One below the lower bound and one above the upper. Just the length is sent, so the receiver
    // has to decide on it without waiting for a body.
    for (std::uint32_t length : {47u, 65'584u}) {
        auto candidate = connect();
        writeRecord(*candidate, {}, length);
        EXPECT_TRUE(closedByPeer(*candidate)) << length;
    }
    EXPECT_TRUE(errors.empty()) << "candidates fail silently";
    // The same bad length that closed a candidate silently is an error on the active stream,
    // because there video is lost.
    writeRecord(*active, {}, 65'584);
    ASSERT_TRUE(testing::pumpUntil(*runner, [&] { return !errors.empty(); }));
    EXPECT_EQ(errors[0], FramedVideoErrorCase::invalidFrameLength);
}

TEST_F(FramedReceiverTest, CleanCloseIsReportedOnlyWhenNoStreamTakesOverInFiveSeconds) {
    auto active = connect();
    writeRecord(*active, packets.at(10, 0).encoded());
    pumpUntilReceived(1);
    active->close();
    // The report timer can start only once the receiver has noticed the close. Advancing the clock
    // before that would use up time that the timer never saw.
    ASSERT_TRUE(testing::pumpUntil(*runner, [&] { return !receiver->hasActiveConnection(); }));
    runner->advance(4s);
    auto next = connect();
    // Frame 11 is past frame 10, so the new connection may take over, one second before the report
    // would be due.
    writeRecord(*next, packets.at(11, 0).encoded());
    pumpUntilReceived(2);
    // Goes well beyond the original five seconds, to show that the takeover called off the pending
    // report and did not just postpone it.
    runner->advance(10s);
    EXPECT_TRUE(errors.empty()) << "a stream took over in time";
    next->close();
    ASSERT_TRUE(testing::pumpUntil(*runner, [&] { return !receiver->hasActiveConnection(); }));
    runner->advance(FramedVideoReceiver::kReconnectReportDelay - 1ms);
    EXPECT_TRUE(errors.empty());
    runner->advance(1ms);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], FramedVideoErrorCase::connectionClosed);
}

TEST_F(FramedReceiverTest, StreamCutMidRecordIsAClose) {
    auto active = connect();
    writeRecord(*active, packets.at(10, 0).encoded());
    pumpUntilReceived(1);
    const Bytes whole = packets.at(10, 1).encoded();
    Bytes half;
    // The length announces the whole 64-byte packet but only 20 bytes of it follow, so the
    // receiver is waiting for the other 44 when the stream ends.
    appendBigEndian(half, static_cast<std::uint32_t>(whole.size()));
    half.insert(half.end(), whole.begin(), whole.begin() + 20);
    asio::write(*active, asio::buffer(half));
    active->close();
    ASSERT_TRUE(testing::pumpUntil(*runner, [&] { return !receiver->hasActiveConnection(); }));
    runner->advance(FramedVideoReceiver::kReconnectReportDelay);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], FramedVideoErrorCase::connectionClosed);
    // The partial record is not handed on; the one packet is the complete one from before.
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(FramedReceiverTest, RestartRightAfterCancelListensAgainOnItsFixedPort) {
    // The tunnel's port is fixed. cancel() and start() come from the owner's
    // thread with the queue not run in between: the cancel's queued work must
    // not close the new listener, the port must be free at once, and the new
    // run starts with an empty gate.
    const std::uint16_t fixed = port;
    receiver->cancel();
    // Finishes the first receiver's queued work before it is replaced, so that what follows
    // concerns only the second one.
    runner->runUntilIdle();
    receiver = FramedVideoReceiver::create(runtime.context(), runner, fixed, packets.validator());
    receiver->onPacket = [this](const VideoPacket& packet) {
        received.push_back(VideoPacketFreshnessGate::positionOf(packet));
    };
    receiver->onError = [this](std::error_code error) { errors.push_back(error); };
    receiver->onReady = [this](std::uint16_t ready) { port = ready; };
    port = 0;
    ASSERT_FALSE(receiver->start());
    ASSERT_TRUE(testing::pumpUntil(*runner, [&] { return port == fixed; }));
    auto first = connect();
    writeRecord(*first, packets.at(10, 0).encoded());
    pumpUntilReceived(1);

    // Reset before the restart, so that reaching fixed again proves a second onReady.
    port = 0;
    receiver->cancel();
    ASSERT_FALSE(receiver->start()) << "the port is free again at once";
    ASSERT_TRUE(testing::pumpUntil(*runner, [&] { return port == fixed; }));
    // The connection of the cancelled run has to go even though a new run is already listening on
    // the same port.
    EXPECT_TRUE(closedByPeer(*first));
    auto second = connect();
    // Position (5, 0) lies behind the (10, 0) of the previous run, so it is delivered only if the
    // gate was emptied by the restart.
    writeRecord(*second, packets.at(5, 0).encoded());
    pumpUntilReceived(2);
    EXPECT_EQ(received[1], (VideoPacketFreshnessGate::Position{5, 0}));
    // The cancel's queued work has run by now, and it must not have taken the new run's connection
    // with it.
    EXPECT_TRUE(receiver->hasActiveConnection());
    for (auto error : errors) ADD_FAILURE() << error.message();
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
