/*
 * Runs a loop with one accept pending at a time. acceptNext() hands a new connection to the
 * callback and starts the next accept, while a descriptor shortage leads through retryLater() and
 * a delay back to acceptNext(). Accepting, backing off and closing all run on the acceptor's
 * strand, so they share state without a lock. Pending accepts and retries hold only weak pointers
 * and do not keep the listener alive.
 */
#include "transport/control/control_listener.hpp"

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "transport/control/control_listener_log.hpp"
#include "transport/control/socket_control_stream.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace {

// Asio reports socket errors in its own system category.
bool isResourceShortage(const std::error_code& error) {
    // The number is compared only within the system category, since the same value in another
    // category means a different error.
    return error.category() == asio::system_category() &&
           AcceptRetryBackoff::isResourceShortage(error.value());
}

}  // namespace

struct ControlListener::Acceptor {
    // Uses the throwing Asio calls, so a failure in any step leaves listen() as an exception and
    // no listener is created.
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

// Reads the port from the bound socket, which turns a requested port 0 into the real number. It
// goes through acceptor_ because the parameter has already been moved from.
ControlListener::ControlListener(std::unique_ptr<Acceptor> acceptor, AcceptHandler onAccept,
                                 Options options)
    : acceptor_(std::move(acceptor)),
      onAccept_(std::move(onAccept)),
      options_(std::move(options)),
      port_(acceptor_->socket.local_endpoint().port()) {
    if (!options_.retryRunner) {
        options_.retryRunner =
            std::make_shared<SerialQueue>(acceptor_->context, "app.quorvel.control.listener");
    }
    if (!options_.log) options_.log = makeListenerLog();
}

ControlListener::~ControlListener() = default;

std::shared_ptr<ControlListener> ControlListener::listen(asio::io_context& context,
                                                         const std::string& address,
                                                         std::uint16_t port, AcceptHandler onAccept,
                                                         Options options) {
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
    auto listener = std::shared_ptr<ControlListener>(new ControlListener(
        std::make_unique<Acceptor>(context, endpoint), std::move(onAccept), std::move(options)));
    // The first accept cannot start in the constructor: weak_from_this() is empty until a
    // shared_ptr owns the listener.
    asio::post(listener->acceptor_->socket.get_executor(), [listener] { listener->acceptNext(); });
    return listener;
}

void ControlListener::acceptNext() {
    // Each accepted socket runs on the pool itself, not on the acceptor's strand.
    acceptor_->socket.async_accept(
        acceptor_->context.get_executor(),
        [weak = weak_from_this()](const std::error_code& error, asio::ip::tcp::socket socket) {
            auto self = weak.lock();
            // Closing cancels a pending accept with operation_aborted. The is_open() test also
            // catches an accept that had completed just before the close ran.
            if (!self || error == asio::error::operation_aborted ||
                !self->acceptor_->socket.is_open())
                return;
            if (isResourceShortage(error)) {
                self->retryLater();
                return;
            }
            if (!error) {
                self->backoff_.succeeded();
                std::error_code ignored;
                auto remote = socket.remote_endpoint(ignored);
                ControlEndpoint endpoint{
                    ControlEndpoint::HostPort{remote.address().to_string(), remote.port()}};
                self->onAccept_(adoptTcpControlStream(std::move(socket)), std::move(endpoint));
            }
            // Reached after other errors too, so one failed accept does not end the loop.
            self->acceptNext();
        });
}

void ControlListener::retryLater() {
    const auto wait = backoff_.failed();
    if (wait.beginsShortage) {
        logAcceptDescriptorShortage(*options_.log);
    }
    // The delay ends on the retry runner, so a second post returns to the strand. Each hop locks
    // the weak pointer again, and a listener destroyed or closed meanwhile is not restarted.
    options_.retryRunner->postDelayed(wait.delay, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        asio::post(self->acceptor_->socket.get_executor(), [weak] {
            auto self = weak.lock();
            if (self && self->acceptor_->socket.is_open()) self->acceptNext();
        });
    });
}

void ControlListener::close() {
    // Holds a strong pointer so that the acceptor still exists when the close runs.
    asio::post(acceptor_->socket.get_executor(), [self = shared_from_this()] {
        std::error_code ignored;
        self->acceptor_->socket.close(ignored);
    });
}

}  // namespace quorvel
