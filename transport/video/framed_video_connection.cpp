/*
 * Writes whole messages to a connected stream socket, with one template serving both Unix and TCP
 * sockets. A lock keeps send() and cancel() from starting work on the socket at the same moment.
 */
#include "transport/video/framed_video_connection.hpp"

#include <asio/write.hpp>
#include <mutex>

namespace quorvel {

namespace {

template <class Socket>
class SocketFramedVideoConnection final
    : public FramedVideoConnection,
      public std::enable_shared_from_this<SocketFramedVideoConnection<Socket>> {
public:
    explicit SocketFramedVideoConnection(Socket socket) : socket_(std::move(socket)) {}

    void start() override {}

    void send(Bytes message, std::function<void(std::error_code)> completion) override {
        // The write only borrows the bytes, so its handler owns them, and the connection too,
        // until it ends. A message may go out in several pieces: the next send must wait for this
        // completion, or their bytes could mix.
        auto buffer = std::make_shared<Bytes>(std::move(message));
        std::lock_guard guard(lock_);
        if (!socket_.is_open()) {
            // Posted because the lock is held here: a completion run in place that called send()
            // or cancel() would lock the mutex a second time.
            asio::post(socket_.get_executor(), [completion = std::move(completion)] {
                completion(std::make_error_code(std::errc::not_connected));
            });
            return;
        }
        asio::async_write(
            socket_, asio::buffer(*buffer),
            [buffer, completion = std::move(completion), self = this->shared_from_this()](
                std::error_code error, std::size_t) { completion(error); });
    }

    void cancel() override {
        std::lock_guard guard(lock_);
        std::error_code ignored;
        socket_.shutdown(Socket::shutdown_both, ignored);
        // A write still waiting ends with an error, which its completion receives.
        socket_.close(ignored);
    }

private:
    std::mutex lock_;
    Socket socket_;
};

}  // namespace

std::shared_ptr<FramedVideoConnection> makeSocketFramedVideoConnection(
    asio::local::stream_protocol::socket socket) {
    return std::make_shared<SocketFramedVideoConnection<asio::local::stream_protocol::socket>>(
        std::move(socket));
}

std::shared_ptr<FramedVideoConnection> makeSocketFramedVideoConnection(
    asio::ip::tcp::socket socket) {
    return std::make_shared<SocketFramedVideoConnection<asio::ip::tcp::socket>>(std::move(socket));
}

}  // namespace quorvel
