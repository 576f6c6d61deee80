#include "transport/control/control_listener.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "transport/control/socket_control_stream.hpp"

namespace quorvel {

struct ControlListener::Acceptor {
    Acceptor(asio::io_context& context, const asio::ip::tcp::endpoint& endpoint)
        : context(context), socket(asio::make_strand(context)) {
        socket.open(endpoint.protocol());
        socket.set_option(asio::ip::tcp::acceptor::reuse_address(true));
        socket.bind(endpoint);
        socket.listen();
    }

    asio::io_context& context;
    asio::ip::tcp::acceptor socket;
};

ControlListener::ControlListener(std::unique_ptr<Acceptor> acceptor, AcceptHandler onAccept)
    : acceptor_(std::move(acceptor)),
      onAccept_(std::move(onAccept)),
      port_(acceptor_->socket.local_endpoint().port()) {}

ControlListener::~ControlListener() = default;

std::shared_ptr<ControlListener> ControlListener::listen(asio::io_context& context,
                                                         const std::string& address,
                                                         std::uint16_t port,
                                                         AcceptHandler onAccept) {
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
    auto listener = std::shared_ptr<ControlListener>(
        new ControlListener(std::make_unique<Acceptor>(context, endpoint), std::move(onAccept)));
    asio::post(listener->acceptor_->socket.get_executor(), [listener] { listener->acceptNext(); });
    return listener;
}

void ControlListener::acceptNext() {
    // Each accepted socket runs on the pool itself, not on the acceptor's strand.
    acceptor_->socket.async_accept(
        acceptor_->context.get_executor(),
        [weak = weak_from_this()](const std::error_code& error, asio::ip::tcp::socket socket) {
            auto self = weak.lock();
            if (!self || error == asio::error::operation_aborted ||
                !self->acceptor_->socket.is_open())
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
    asio::post(acceptor_->socket.get_executor(), [self = shared_from_this()] {
        std::error_code ignored;
        self->acceptor_->socket.close(ignored);
    });
}

}  // namespace quorvel
