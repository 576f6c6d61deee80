/*
 * Carries sealed cursor records either as single datagrams on a connected UDP socket or as bytes
 * on a framed stream. The UDP variant opens its socket in start(), sends with a direct system call
 * and runs the completion before send() returns. One mutex covers its socket, start error and
 * cancel flag. The stream variant forwards each call to the stream it shares.
 */
#include "transport/cursor/cursor_record_connection.hpp"

#include <sys/socket.h>

#include <asio/ip/udp.hpp>
#include <cerrno>
#include <mutex>

#include "transport/paths/udp_socket_setup.hpp"

namespace quorvel {

namespace {

class UdpCursorRecordConnection final : public CursorRecordConnection {
public:
    UdpCursorRecordConnection(asio::io_context& context, std::string host, std::uint16_t port,
                              TransportParameters parameters)
        : socket_(context),
          host_(std::move(host)),
          port_(port),
          parameters_(std::move(parameters)) {}

    void start(std::function<void(std::error_code)> onFailed) override {
        std::error_code error;
        {
            std::lock_guard guard(lock_);
            // Starting works once: a cancelled connection must not open its socket again, and a
            // failed start is not retried.
            if (cancelled_ || socket_.is_open() || startError_) return;
            error = openConnectedUdpSocket(socket_, host_, port_, parameters_);
            startError_ = error;
        }
        // Called with the lock released, since a callback that calls cancel() would otherwise
        // block on the same mutex.
        if (error && onFailed) onFailed(error);
    }

    // A datagram never waits: the send is done when the call returns.
    void send(const SealedCursorPacket& record, Completion completion) override {
        std::error_code error;
        {
            std::lock_guard guard(lock_);
            if (startError_) {
                // After a failed start every send reports that same error, while one before
                // start() or after cancel() gets not_connected.
                error = startError_;
            } else if (!socket_.is_open()) {
                error = std::make_error_code(std::errc::not_connected);
            } else if (::send(socket_.native_handle(), record.data(), record.size(),
                              MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
                // A full send buffer ends up here as an error, because MSG_DONTWAIT forbids
                // waiting, which would also hold up cancel() at the lock.
                error = {errno, std::generic_category()};
            }
        }
        if (completion) completion(error);
    }

    void cancel() override {
        std::lock_guard guard(lock_);
        // Set even if the socket was never opened, so that a later start() does nothing.
        cancelled_ = true;
        std::error_code ignored;
        socket_.close(ignored);
    }

private:
    std::mutex lock_;
    asio::ip::udp::socket socket_;
    const std::string host_;
    const std::uint16_t port_;
    const TransportParameters parameters_;
    std::error_code startError_;
    bool cancelled_ = false;
};

class StreamCursorRecordConnection final : public CursorRecordConnection {
public:
    explicit StreamCursorRecordConnection(std::shared_ptr<FramedVideoConnection> stream)
        : stream_(std::move(stream)) {}

    // A stream tells of its end only through failed writes.
    void start(std::function<void(std::error_code)>) override { stream_->start(); }
    void send(const SealedCursorPacket& record, Completion completion) override {
        // The record is copied into a buffer of its own, so the caller's array need not outlive
        // the call.
        stream_->send(Bytes(record.begin(), record.end()), std::move(completion));
    }
    void cancel() override { stream_->cancel(); }

private:
    const std::shared_ptr<FramedVideoConnection> stream_;
};

}  // namespace

std::shared_ptr<CursorRecordConnection> makeUdpCursorRecordConnection(
    asio::io_context& context, std::string host, std::uint16_t port,
    TransportParameters parameters) {
    return std::make_shared<UdpCursorRecordConnection>(context, std::move(host), port,
                                                       std::move(parameters));
}

std::shared_ptr<CursorRecordConnection> makeStreamCursorRecordConnection(
    std::shared_ptr<FramedVideoConnection> stream) {
    return std::make_shared<StreamCursorRecordConnection>(std::move(stream));
}

}  // namespace quorvel
