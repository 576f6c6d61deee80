/*
 * Keeps a UDP socket receiving and passes each datagram or error to the channel's handlers. open()
 * binds the socket, startReceiving() stores the handlers and starts the first receive, and each
 * completion starts the next until the socket is closed. Posted work and pending receives hold the
 * object only weakly, so the owner must keep the shared pointer for as long as datagrams are
 * wanted.
 */
#include "transport/paths/udp_datagram_receiver.hpp"

#include <asio/post.hpp>

#include "transport/paths/udp_socket_setup.hpp"

namespace quorvel {

std::shared_ptr<UdpDatagramReceiver> UdpDatagramReceiver::create(asio::io_context& context,
                                                                 std::string bindAddress,
                                                                 std::uint16_t port,
                                                                 TransportParameters parameters,
                                                                 std::size_t maximumDatagramBytes) {
    return std::shared_ptr<UdpDatagramReceiver>(new UdpDatagramReceiver(
        context, std::move(bindAddress), port, std::move(parameters), maximumDatagramBytes));
}

UdpDatagramReceiver::UdpDatagramReceiver(asio::io_context& context, std::string bindAddress,
                                         std::uint16_t port, TransportParameters parameters,
                                         std::size_t maximumDatagramBytes)
    : strand_(asio::make_strand(context)),
      bindAddress_(std::move(bindAddress)),
      requestedPort_(port),
      parameters_(std::move(parameters)),
      socket_(strand_),
      buffer_(maximumDatagramBytes) {}

std::error_code UdpDatagramReceiver::open() {
    // Without this check the setup helper would fail on the open socket and close it, ending a
    // running receive.
    if (socket_.is_open()) return std::make_error_code(std::errc::already_connected);
    std::uint16_t bound = port_.load();
    const auto error =
        openBoundUdpSocket(socket_, bindAddress_, requestedPort_, parameters_, bound);
    port_ = bound;
    return error;
}

void UdpDatagramReceiver::startReceiving(DatagramHandler onDatagram, ErrorHandler onError) {
    // Posted so that the handlers are set on the strand before the first receive. Call it once per
    // open(): a second call would start another receive into the same buffer and source.
    asio::post(strand_, [weak = weak_from_this(), onDatagram = std::move(onDatagram),
                         onError = std::move(onError)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->onDatagram_ = std::move(onDatagram);
        self->onError_ = std::move(onError);
        self->receive();
    });
}

void UdpDatagramReceiver::stop() {
    asio::post(strand_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            std::error_code ignored;
            self->socket_.close(ignored);
        }
    });
}

void UdpDatagramReceiver::receive() {
    if (!socket_.is_open()) return;
    socket_.async_receive_from(
        asio::buffer(buffer_), source_,
        [weak = weak_from_this()](std::error_code error, std::size_t size) {
            auto self = weak.lock();
            if (!self) return;
            // The second test drops a receive that had already completed when stop() closed the
            // socket.
            if (error == asio::error::operation_aborted || !self->socket_.is_open()) return;
            if (error) {
                if (self->onError_) self->onError_(error);
            } else if (self->onDatagram_) {
                self->onDatagram_(self->source_, ByteView(self->buffer_.data(), size));
            }
            // The next receive starts only after the handler returns, since it reuses the buffer
            // the datagram lies in.
            self->receive();
        });
}

}  // namespace quorvel
