// The shared UDP receiving end over real loopback sockets: what reaches the
// channel, and how far.
#include "transport/paths/udp_datagram_receiver.hpp"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

struct Received {
    asio::ip::udp::endpoint source;
    Bytes datagram;
};

// Runs the io_context on a thread of its own while the test body sends and waits. The receive
// handler fills received_ on that thread, so both sides take mutex_ to touch it.
class UdpDatagramReceiverTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Dropping the work guard is not enough, since a pending receive also keeps run() going;
        // stop() ends it. The join must come before the members are destroyed, because destroying
        // a joinable std::thread terminates the program.
        work_.reset();
        context_.stop();
        runner_.join();
    }

    std::shared_ptr<UdpDatagramReceiver> started(std::size_t maximumDatagramBytes) {
        // Port 0 lets the system pick a free port, which the test reads back through port().
        auto receiver = UdpDatagramReceiver::create(
            context_, "127.0.0.1", 0, TransportParameters::udp(ConnectionPolicy::automatic),
            maximumDatagramBytes);
        EXPECT_FALSE(receiver->open());
        receiver->startReceiving(
            [this](const asio::ip::udp::endpoint& source, ByteView datagram) {
                std::lock_guard lock(mutex_);
                // Copies the bytes, so the test thread reads storage it owns and not the handler's
                // view.
                received_.push_back({source, Bytes(datagram.begin(), datagram.end())});
                changed_.notify_all();
            },
            [](std::error_code) {});
        return receiver;
    }

    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return received_.size() >= count; });
    }

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ =
        asio::make_work_guard(context_);
    // Must follow work_, or run() could find nothing to do and return at once. The members below
    // are not yet constructed when this thread starts, so its function touches only context_.
    std::thread runner_{[this] { context_.run(); }};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
};

TEST_F(UdpDatagramReceiverTest, HandsOnEveryDatagramWithItsSourceCutToTheBound) {
    auto receiver = started(4);
    ASSERT_NE(receiver->port(), 0);
    EXPECT_EQ(receiver->open(), std::make_error_code(std::errc::already_connected));
    const asio::ip::udp::endpoint target(asio::ip::make_address("127.0.0.1"), receiver->port());
    // Bound to the loopback address itself, so local_endpoint() gives the exact address and port
    // the receiver should report.
    asio::ip::udp::socket sender(context_, {asio::ip::make_address("127.0.0.1"), 0});

    const Bytes datagrams[] = {{1, 2, 3}, {}, {1, 2, 3, 4, 5, 6}};
    for (const Bytes& datagram : datagrams) sender.send_to(asio::buffer(datagram), target);
    ASSERT_TRUE(waitFor(3));

    std::lock_guard lock(mutex_);
    EXPECT_EQ(received_[0].datagram, (Bytes{1, 2, 3}));
    // An empty datagram is the channel's to judge, not the socket's.
    EXPECT_TRUE(received_[1].datagram.empty());
    // Six bytes were sent against a bound of 4: the datagram is cut, not dropped.
    EXPECT_EQ(received_[2].datagram, (Bytes{1, 2, 3, 4}));
    for (const auto& each : received_) EXPECT_EQ(each.source, sender.local_endpoint());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
