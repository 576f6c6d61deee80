#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <functional>
#include <memory>
#include <system_error>

#include "core/support/bytes.hpp"

namespace quorvel {

// The stream under a framed video sender: a USB multiplexing tunnel in the
// host, a loopback TCP or Unix socket in tests. One message is written whole
// before its completion runs (from an I/O thread).
class FramedVideoConnection {
public:
    virtual ~FramedVideoConnection() = default;
    virtual void start() = 0;
    virtual void send(Bytes message, std::function<void(std::error_code)> completion) = 0;
    virtual void cancel() = 0;
};

// Over a connected socket; start() has nothing left to do.
std::shared_ptr<FramedVideoConnection> makeSocketFramedVideoConnection(
    asio::local::stream_protocol::socket socket);
std::shared_ptr<FramedVideoConnection> makeSocketFramedVideoConnection(
    asio::ip::tcp::socket socket);

}  // namespace quorvel
