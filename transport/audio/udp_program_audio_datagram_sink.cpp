/*
 * Sends each packet as one UDP datagram over a connected socket that start() opens and cancel()
 * closes for good. start() returns nothing, so a failure to open is kept and handed back by each
 * later send().
 */
#include "transport/audio/udp_program_audio_datagram_sink.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include "transport/paths/udp_socket_setup.hpp"

namespace quorvel {

UdpProgramAudioDatagramSink::UdpProgramAudioDatagramSink(asio::io_context& context,
                                                         std::string host, std::uint16_t port,
                                                         TransportParameters parameters)
    : socket_(context), host_(std::move(host)), port_(port), parameters_(std::move(parameters)) {}

void UdpProgramAudioDatagramSink::start() {
    std::lock_guard guard(lock_);
    // A second start, or one after a failure or a cancel, does nothing: a failed open is not
    // retried, and a late start cannot reopen a cancelled socket.
    if (cancelled_ || socket_.is_open() || startError_) return;
    startError_ = openConnectedUdpSocket(socket_, host_, port_, parameters_);
}

std::error_code UdpProgramAudioDatagramSink::send(ByteView header, ByteView payload, ByteView tag) {
    std::lock_guard guard(lock_);
    if (startError_) return startError_;
    if (!socket_.is_open()) return std::make_error_code(std::errc::not_connected);
    // sendmsg only reads through these pointers.
    iovec pieces[3] = {{const_cast<std::uint8_t*>(header.data()), header.size()},
                       {const_cast<std::uint8_t*>(payload.data()), payload.size()},
                       {const_cast<std::uint8_t*>(tag.data()), tag.size()}};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = 3;
    // The kernel joins the three pieces into one datagram in this order. A full send buffer comes
    // back at once as an error instead of blocking the caller while the lock is held.
    if (::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

void UdpProgramAudioDatagramSink::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    std::error_code ignored;
    socket_.close(ignored);
}

std::uint16_t UdpProgramAudioDatagramSink::localPort() const {
    std::lock_guard guard(lock_);
    std::error_code error;
    // A socket that is not open gives an error here, which becomes port 0.
    auto endpoint = socket_.local_endpoint(error);
    return error ? 0 : endpoint.port();
}

}  // namespace quorvel
