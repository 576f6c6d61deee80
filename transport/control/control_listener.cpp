#include "transport/control/control_listener.hpp"

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "transport/control/socket_control_stream.hpp"

namespace quorvel {

ControlListener::ControlListener(asio::io_context& context, asio::ip::tcp::endpoint endpoint,
                                 AcceptHandler onAccept)
    : context_(context), acceptor_(asio::make_strand(context)), onAccept_(std::move(onAccept)) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
}

std::shared_ptr<ControlListener> ControlListener::listen(asio::io_context& context,
                                                         const std::string& address,
                                                         std::uint16_t port,
                                                         AcceptHandler onAccept) {
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
    auto listener = std::make_shared<ControlListener>(context, endpoint, std::move(onAccept));
    asio::post(listener->acceptor_.get_executor(), [listener] { listener->acceptNext(); });
    return listener;
}

void ControlListener::acceptNext() {
    // Each accepted socket runs on the pool itself, not on the acceptor's strand.
    acceptor_.async_accept(
        context_.get_executor(),
        [weak = weak_from_this()](const std::error_code& error, asio::ip::tcp::socket socket) {
            auto self = weak.lock();
            if (!self || error == asio::error::operation_aborted || !self->acceptor_.is_open())
                return;
            if (!error) {
                std::error_code ignored;
                auto remote = socket.remote_endpoint(ignored);
                ControlEndpoint endpoint{
                    ControlEndpoint::HostPort{remote.address().to_string(), remote.port()}};
                self->onAccept_(adoptTcpControlStream(std::move(socket)), std::move(endpoint));
            }
            self->acceptNext();
        });
}

void ControlListener::close() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
        std::error_code ignored;
        self->acceptor_.close(ignored);
    });
}

}  // namespace quorvel
