// The receiving ends of the cursor channel over real loopback sockets: what
// is delivered, what is dropped and counted, and that the active connection
// survives every bad record.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <condition_variable>

#include "transport/cursor/cursor_datagram_receiver.hpp"
#include "transport/cursor/framed_cursor_receiver.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

const Bytes kToken(16, 9);
CursorPacketProtector channel(const Bytes& token = kToken) {
    return CursorPacketProtector(SymmetricKey(Bytes(32, 3)), token);
}

Bytes sealed(std::uint64_t sequence, const Bytes& token = kToken) {
    const auto record = std::get<SealedCursorPacket>(
        channel(token).seal(CursorPacket::make(sequence, 5, 6, CursorPointerType::arrow, 2.0)));
    return Bytes(record.begin(), record.end());
}

// What a receiver reported, waited for within a generous bound.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint64_t> delivered;
    int dropped = 0;
    std::vector<std::error_code> errors;
    std::optional<std::uint16_t> readyPort;

    void attach(CursorPacketReceiving& receiver) {
        receiver.onPacket = [this](double, const CursorPacket& packet) {
            std::lock_guard lock(mutex);
            delivered.push_back(packet.sequence);
            changed.notify_all();
        };
        receiver.onPacketDropped = [this] {
            std::lock_guard lock(mutex);
            ++dropped;
            changed.notify_all();
        };
        receiver.onError = [this](std::error_code error) {
            std::lock_guard lock(mutex);
            errors.push_back(error);
            changed.notify_all();
        };
        receiver.onReady = [this](std::uint16_t port) {
            std::lock_guard lock(mutex);
            readyPort = port;
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t deliveries, int drops) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s,
                                [&] { return delivered.size() >= deliveries && dropped >= drops; });
    }
};

TEST(CursorDatagramReceiver, BadDatagramsAreCountedAndTheActiveFlowLives) {
    IoRuntime io(2);
    auto receiver = CursorDatagramReceiver::create(
        io.context(), io.makeQueue("app.quorvel.cursor.receiver"), channel(),
        ConnectionPolicy::automatic, std::string("127.0.0.1"), "127.0.0.1");
    Reports reports;
    reports.attach(*receiver);
    ASSERT_FALSE(receiver->start());
    const asio::ip::udp::endpoint target(asio::ip::make_address("127.0.0.1"), receiver->port());
    asio::ip::udp::socket host(io.context(), {asio::ip::make_address("127.0.0.1"), 0});
    auto send = [&](const Bytes& datagram) { host.send_to(asio::buffer(datagram), target); };

    send(sealed(5));
    ASSERT_TRUE(reports.waitFor(1, 0));
    Bytes flipped = sealed(6);
    flipped[20] ^= 0x80;
    Bytes shorter = sealed(7);
    shorter.pop_back();
    Bytes longer = sealed(8);
    longer.push_back(0);
    const Bytes bad[] = {shorter, longer, flipped, sealed(9, Bytes(16, 1)), sealed(5), sealed(4)};
    for (const Bytes& datagram : bad) send(datagram);
    ASSERT_TRUE(reports.waitFor(1, 6));
    // A foreign host is refused before anything is opened.
    asio::ip::udp::socket foreign(io.context(), {asio::ip::make_address("127.0.0.2"), 0});
    foreign.send_to(asio::buffer(sealed(10)), target);
    // A new source of the right host must prove itself with its first datagram.
    asio::ip::udp::socket other(io.context(), {asio::ip::make_address("127.0.0.1"), 0});
    other.send_to(asio::buffer(sealed(3)), target);
    ASSERT_TRUE(reports.waitFor(1, 7));
    send(sealed(11));
    ASSERT_TRUE(reports.waitFor(2, 7));
    EXPECT_EQ(reports.delivered, (std::vector<std::uint64_t>{5, 11}));
    EXPECT_EQ(receiver->takeoverCount(), 1u);
    EXPECT_EQ(receiver->refusedCount(), 1u);
    EXPECT_EQ(receiver->droppedCount(), 7u);
    EXPECT_EQ(reports.readyPort, receiver->port());
    // A newer record from a new source of the host takes the channel over.
    other.send_to(asio::buffer(sealed(12)), target);
    ASSERT_TRUE(reports.waitFor(3, 7));
    EXPECT_EQ(receiver->takeoverCount(), 2u);
    receiver->stop();
}

// Connects a stream to the receiver's port and writes `bytes`.
asio::ip::tcp::socket connectTo(IoRuntime& io, std::uint16_t port) {
    asio::ip::tcp::socket socket(io.context());
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    return socket;
}

TEST(FramedCursorReceiver, CandidatesActiveStreamAndBrokenRecords) {
    IoRuntime io(2);
    auto receiver = FramedCursorReceiver::create(
        io.context(), io.makeQueue("app.quorvel.cursor.usb.receiver"), 0, channel());
    Reports reports;
    reports.attach(*receiver);
    ASSERT_FALSE(receiver->start());
    {
        std::unique_lock lock(reports.mutex);
        ASSERT_TRUE(
            reports.changed.wait_for(lock, 20s, [&] { return reports.readyPort.has_value(); }));
    }
    const std::uint16_t port = *reports.readyPort;

    // A candidate whose first record is forged stays a candidate and proves
    // itself with its next one.
    auto first = connectTo(io, port);
    Bytes forged = sealed(1);
    forged[0] ^= 1;
    asio::write(first, asio::buffer(forged));
    ASSERT_TRUE(reports.waitFor(0, 1));
    asio::write(first, asio::buffer(sealed(2)));
    ASSERT_TRUE(reports.waitFor(1, 1));
    // The active stream survives a replay and a record under another token.
    asio::write(first, asio::buffer(sealed(2)));
    asio::write(first, asio::buffer(sealed(3, Bytes(16, 1))));
    asio::write(first, asio::buffer(sealed(4)));
    ASSERT_TRUE(reports.waitFor(2, 3));

    // Four idle candidates fill the room; a fifth is closed at once.
    std::vector<asio::ip::tcp::socket> idle;
    for (int i = 0; i < 4; ++i) idle.push_back(connectTo(io, port));
    auto fifth = connectTo(io, port);
    std::array<std::uint8_t, 1> byte{};
    std::error_code closed;
    asio::read(fifth, asio::buffer(byte), closed);
    EXPECT_EQ(closed, asio::error::eof);
    // A candidate that ends inside a record is reported.
    asio::write(idle[0], asio::buffer(sealed(5).data(), 30));
    idle[0].shutdown(asio::ip::tcp::socket::shutdown_send);
    ASSERT_TRUE(reports.waitFor(2, 4));
    // The active stream still delivers.
    asio::write(first, asio::buffer(sealed(6)));
    ASSERT_TRUE(reports.waitFor(3, 4));
    EXPECT_EQ(reports.delivered, (std::vector<std::uint64_t>{2, 4, 6}));
    EXPECT_TRUE(reports.errors.empty());
    receiver->stop();
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
