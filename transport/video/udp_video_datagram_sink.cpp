/*
 * Sends prepared video datagrams over one connected UDP socket, gathering each datagram's three
 * parts directly from the caller's memory. start() has to succeed first; until then sendBatch()
 * sends nothing and answers with the stored start error or not_connected. When the send buffer is
 * full, a batch ends short or with an error, and waitWritable() reports once when sending can go
 * on. cancel() is final, since a later start() returns at once. Socket use and the state around it
 * share one lock.
 */
#include "transport/video/udp_video_datagram_sink.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <asio/ip/address.hpp>
#include <cerrno>

#include "transport/paths/transport_socket_options.hpp"

namespace quorvel {

namespace {

// Upper bound of one sendBatch() call: of 100 datagrams at most 64 go out, and the returned count
// tells the caller where to continue.
constexpr std::size_t kMaximumBatch = 64;

std::error_code lastError() {
    return {errno, std::generic_category()};
}

}  // namespace

std::shared_ptr<UdpVideoDatagramSink> UdpVideoDatagramSink::create(asio::io_context& context,
                                                                   std::string host,
                                                                   std::uint16_t port,
                                                                   TransportParameters parameters) {
    return std::shared_ptr<UdpVideoDatagramSink>(
        new UdpVideoDatagramSink(context, std::move(host), port, std::move(parameters)));
}

UdpVideoDatagramSink::UdpVideoDatagramSink(asio::io_context& context, std::string host,
                                           std::uint16_t port, TransportParameters parameters)
    : socket_(context), host_(std::move(host)), port_(port), parameters_(std::move(parameters)) {}

void UdpVideoDatagramSink::start() {
    std::lock_guard guard(lock_);
    if (cancelled_ || socket_.is_open()) return;
    std::error_code error;
    // Only numeric addresses parse here and no name lookup takes place, so a host name ends up in
    // startError_.
    const asio::ip::address address = asio::ip::make_address(host_, error);
    if (error) {
        startError_ = error;
        return;
    }
    const asio::ip::udp::endpoint endpoint(address, port_);
    socket_.open(endpoint.protocol(), error);
    if (!error) {
        error = applySocketParameters(parameters_, socket_.native_handle(),
                                      address.is_v4() ? AF_INET : AF_INET6);
    }
    if (!error) {
        const int requested = kRequestedSendBufferBytes;
        // SO_SNDBUFFORCE passes the system cap where permitted; otherwise the
        // capped SO_SNDBUF is the best there is.
        if (setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDBUFFORCE, &requested,
                       sizeof requested) != 0) {
            setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDBUF, &requested,
                       sizeof requested);
        }
        // Read back because the kernel may cap the request and reports double the value it set: a
        // fully granted 4 MiB reads as 8,388,608.
        socklen_t length = sizeof sendBufferBytes_;
        getsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDBUF, &sendBufferBytes_, &length);
        socket_.non_blocking(true, error);
    }
    // Connecting a UDP socket sends nothing. It fixes the peer, which is why the messages in
    // sendBatch() carry no destination address.
    if (!error) socket_.connect(endpoint, error);
    if (error) {
        startError_ = error;
        std::error_code ignored;
        socket_.close(ignored);
    }
}

VideoDatagramBatchOutcome UdpVideoDatagramSink::sendBatch(
    std::span<const VideoDatagramParts> batch) {
    std::lock_guard guard(lock_);
    if (startError_) return {0, startError_};
    if (!socket_.is_open()) return {0, std::make_error_code(std::errc::not_connected)};
    // Only pointers are stored here, so the caller's bytes must stay valid until this call
    // returns, but no longer.
    std::array<mmsghdr, kMaximumBatch> messages{};
    std::array<std::array<iovec, 3>, kMaximumBatch> pieces{};
    const std::size_t count = std::min(batch.size(), kMaximumBatch);
    for (std::size_t i = 0; i < count; ++i) {
        const VideoDatagramParts& parts = batch[i];
        // sendmmsg only reads through these pointers.
        pieces[i][0] = {const_cast<std::uint8_t*>(parts.header.data()), parts.header.size()};
        pieces[i][1] = {const_cast<std::uint8_t*>(parts.payload.data()), parts.payload.size()};
        pieces[i][2] = {const_cast<std::uint8_t*>(parts.tag.data()), parts.tag.size()};
        messages[i].msg_hdr.msg_iov = pieces[i].data();
        messages[i].msg_hdr.msg_iovlen = 3;
    }
    // The result is negative only if the first datagram fails. If a later one fails, the count
    // sent so far is returned without an error.
    const int sent = ::sendmmsg(socket_.native_handle(), messages.data(),
                                static_cast<unsigned int>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) return {0, lastError()};
    return {static_cast<std::size_t>(sent), {}};
}

// Neither path runs ready inside this call, so ready may call sendBatch() without meeting lock_
// still held.
void UdpVideoDatagramSink::waitWritable(std::function<void(std::error_code)> ready) {
    std::lock_guard guard(lock_);
    if (!socket_.is_open()) {
        asio::post(socket_.get_executor(), [ready = std::move(ready)] {
            ready(std::make_error_code(std::errc::not_connected));
        });
        return;
    }
    // Holding self keeps the sink alive while the wait is pending; closing the socket in cancel()
    // ends the wait with an error.
    socket_.async_wait(asio::ip::udp::socket::wait_write,
                       [ready = std::move(ready),
                        self = shared_from_this()](std::error_code error) { ready(error); });
}

void UdpVideoDatagramSink::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    std::error_code ignored;
    socket_.close(ignored);
}

int UdpVideoDatagramSink::sendBufferBytes() const {
    std::lock_guard guard(lock_);
    return sendBufferBytes_;
}

}  // namespace quorvel
