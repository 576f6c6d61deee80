/*
 * Opens a UDP socket on a free port and counts what arrives without looking at the content.
 * start() binds, publishes the port and posts the first read; each finished read updates the
 * counters and begins the next, until stop() closes the socket. Reads and that close run on the
 * socket's strand, while the port and counters are atomics that other threads may read meanwhile.
 * A waiting read holds a weak pointer, so it does not keep the channel alive.
 */
#include "tools/receiver-sim/receiver/simulated_cursor_channel.hpp"

#include <asio/post.hpp>
#include <asio/strand.hpp>

namespace quorvel {

namespace {

// A dual-stack listener reports IPv4 peers as mapped IPv6 addresses.
asio::ip::address unmapped(const asio::ip::address& address) {
    // Both sides of the sender check pass through here; otherwise the same IPv4 host in its two
    // forms would compare as different.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

}  // namespace

std::shared_ptr<SimulatedCursorChannel> SimulatedCursorChannel::create(
    asio::io_context& context, std::string bindAddress,
    std::optional<std::string> expectedRemoteHost) {
    // The constructor is private, which rules out make_shared. A shared owner is needed because
    // start() and stop() take pointers to the object from it.
    return std::shared_ptr<SimulatedCursorChannel>(
        new SimulatedCursorChannel(context, std::move(bindAddress), std::move(expectedRemoteHost)));
}

// One strand serialises the reads with stop().
SimulatedCursorChannel::SimulatedCursorChannel(asio::io_context& context, std::string bindAddress,
                                               std::optional<std::string> expectedRemoteHost)
    : socket_(asio::make_strand(context)), bindAddress_(std::move(bindAddress)) {
    if (expectedRemoteHost) {
        std::error_code error;
        auto address = asio::ip::make_address(*expectedRemoteHost, error);
        // A host given by name cannot be compared with a datagram's source:
        // then every source counts.
        if (!error) expectedRemoteHost_ = unmapped(address);
    }
}

SimulatedCursorChannel::~SimulatedCursorChannel() {
    std::error_code ignored;
    socket_.close(ignored);
}

std::error_code SimulatedCursorChannel::start() {
    std::error_code error;
    const auto address = asio::ip::make_address(bindAddress_, error);
    if (error) return error;
    const asio::ip::udp::endpoint local(address, 0);
    socket_.open(local.protocol(), error);
    if (!error) socket_.bind(local, error);
    if (error) {
        std::error_code ignored;
        socket_.close(ignored);
        return error;
    }
    port_ = socket_.local_endpoint(error).port();
    // Posted so that the first read also runs on the strand.
    asio::post(socket_.get_executor(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->readNext();
    });
    return {};
}

void SimulatedCursorChannel::stop() {
    // Holds the channel until the close has run, even if the caller lets go at once.
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        std::error_code ignored;
        self->socket_.close(ignored);
    });
}

void SimulatedCursorChannel::readNext() {
    if (!socket_.is_open()) return;
    socket_.async_receive_from(
        asio::buffer(buffer_), sender_,
        [weak = weak_from_this()](std::error_code error, std::size_t length) {
            auto self = weak.lock();
            // An abort comes from closing the socket and ends the chain; other errors are not
            // counted, and reading goes on.
            if (!self || error == asio::error::operation_aborted) return;
            if (!error) {
                if (self->expectedRemoteHost_ &&
                    unmapped(self->sender_.address()) != *self->expectedRemoteHost_) {
                    ++self->foreign_;
                } else {
                    ++self->datagrams_;
                    self->bytes_ += length;
                }
            }
            self->readNext();
        });
}

}  // namespace quorvel
