#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/support/bytes.hpp"
#include "transport/paths/transport_parameters.hpp"

namespace quorvel {

// The socket half of a channel that takes UDP datagrams from a peer (the
// cursor's and program audio's receiving ends). It opens and binds one socket
// with the channel's transport parameters, keeps one receive outstanding
// until stopped, and hands every datagram, its source as the socket reports
// it, to the channel. What a datagram means, which sources count and which
// queue hears of it stay the channel's. All but open() and port() run on the
// I/O context's strand, and so do the handlers.
class UdpDatagramReceiver final : public std::enable_shared_from_this<UdpDatagramReceiver> {
public:
    // `datagram` lies in the receive buffer and is valid only for the call:
    // a channel copies what it keeps, so a datagram it refuses costs no copy.
    // Empty datagrams are handed on too.
    using DatagramHandler =
        std::function<void(const asio::ip::udp::endpoint& source, ByteView datagram)>;
    // The socket failed; receiving goes on.
    using ErrorHandler = std::function<void(std::error_code error)>;

    // `bindAddress` "0.0.0.0" listens everywhere; port 0 is any free port. A
    // datagram longer than `maximumDatagramBytes` arrives cut to that length.
    [[nodiscard]] static std::shared_ptr<UdpDatagramReceiver> create(
        asio::io_context& context, std::string bindAddress, std::uint16_t port,
        TransportParameters parameters, std::size_t maximumDatagramBytes);
    UdpDatagramReceiver(const UdpDatagramReceiver&) = delete;
    UdpDatagramReceiver& operator=(const UdpDatagramReceiver&) = delete;

    // Opens, tunes and binds the socket, no receive being outstanding yet;
    // already_connected when it is open. On a failure the socket is closed
    // again and the error returned.
    [[nodiscard]] std::error_code open();
    // Receives on the strand until stop(), the handlers being called there.
    void startReceiving(DatagramHandler onDatagram, ErrorHandler onError);
    // The same for a channel held weakly: its member functions are called
    // while it lives.
    template <class Channel>
    void startReceiving(std::weak_ptr<Channel> channel,
                        void (Channel::*onDatagram)(const asio::ip::udp::endpoint&, ByteView),
                        void (Channel::*onError)(std::error_code)) {
        startReceiving(
            [channel, onDatagram](const asio::ip::udp::endpoint& source, ByteView datagram) {
                if (auto held = channel.lock()) ((*held).*onDatagram)(source, datagram);
            },
            [channel, onError](std::error_code error) {
                if (auto held = channel.lock()) ((*held).*onError)(error);
            });
    }
    // Closes the socket on the strand: the outstanding receive ends without
    // calling a handler.
    void stop();

    // Any thread: the bound port, 0 before open().
    std::uint16_t port() const { return port_.load(); }

private:
    UdpDatagramReceiver(asio::io_context& context, std::string bindAddress, std::uint16_t port,
                        TransportParameters parameters, std::size_t maximumDatagramBytes);

    void receive();

    asio::strand<asio::io_context::executor_type> strand_;
    const std::string bindAddress_;
    const std::uint16_t requestedPort_;
    const TransportParameters parameters_;

    // Strand-only, but for open().
    asio::ip::udp::socket socket_;
    asio::ip::udp::endpoint source_;
    std::vector<std::uint8_t> buffer_;
    DatagramHandler onDatagram_;
    ErrorHandler onError_;

    std::atomic<std::uint16_t> port_{0};
};

}  // namespace quorvel
